// Helpers of the headless driver programs the tests run: output lines, the usage answer and
// reading an option's value from the command line.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace korvel::test {

// Prints one line, flushed at once so that a reader on a pipe sees it.
inline void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Prints the problem (when there is one) and the usage line to stderr; the exit code 2.
inline int usage(const QString &problem, const QString &usageLine)
{
    if (!problem.isEmpty())
        printLine(stderr, problem);
    printLine(stderr, usageLine);
    return 2;
}

// Takes the argument after args[i] into out and moves i onto it; false when there is none.
inline bool takeValue(const QStringList &args, qsizetype &i, QString &out)
{
    if (i + 1 >= args.size())
        return false;
    out = args[++i];
    return true;
}

} // namespace korvel::test
