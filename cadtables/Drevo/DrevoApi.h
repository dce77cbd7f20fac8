// Export macro of the survey-table library: it builds with hidden visibility and exports only
// the eight table classes and the table part search functions.
#pragma once

#define DREVO_API __attribute__((visibility("default")))
