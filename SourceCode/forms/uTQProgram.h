// The program's start: application information of edition 3, the single-instance rule, the
// main window and the message loop. main() only calls RunKorvel.
#pragma once

#include <QString>

class QObject;

// Runs the program; returns the process exit code.
int RunKorvel(int argc, char **argv);

// Ends the application on SIGTERM, SIGINT and SIGHUP: open windows close without asking (a change
// not saved stays unsaved and is named on the standard error), then the main window closes as
// the user would close it and the event loop returns.
void EndOnTerminationSignals(QObject *context);

// Appends one line to the file named by $KORVEL_STATE_FILE, when that is set: the program's
// window events ("shown", "raised", "raise-answered") for scripts and tests that start it.
void ReportProgramState(const QString &line);
