// The program's start: application information of edition 3, the single-instance rule, the
// main window and the message loop. main() only calls RunKorvel.
#pragma once

#include <QString>

// Runs the program; returns the process exit code.
int RunKorvel(int argc, char **argv);

// Appends one line to the file named by $KORVEL_STATE_FILE, when that is set: the program's
// window events ("shown", "raised", "raise-answered") for scripts and tests that start it.
void ReportProgramState(const QString &line);
