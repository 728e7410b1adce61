/*
 * Joins the arguments into one text and counts the "/factory" pieces in it.
 */
#include "StartupArgs.h"

QByteArray ArgumentText(const QStringList &argumentsWithProgram)
{
    return argumentsWithProgram.mid(1).join(QLatin1Char(' ')).toLocal8Bit();
}

int FactoryOptionCount(QByteArray text)
{
    int count = 0;
    for (;;) {
        const qsizetype slash = text.lastIndexOf('/');
        if (slash < 0)
            return count;
        // For example, "a /factoryx /b" counts 1: "/b" holds no match, then "/factoryx " does.
        if (text.mid(slash).contains("/factory"))
            ++count;
        text.truncate(slash);
    }
}
