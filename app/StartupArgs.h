#pragma once

#include <QByteArray>
#include <QStringList>

// The argument text: the arguments after the program's name, joined by single blanks.
QByteArray ArgumentText(const QStringList &argumentsWithProgram);

// How many times factory mode is asked for: pieces are cut off from the last "/" to the end,
// right to left, and each piece that holds "/factory" counts once.
int FactoryOptionCount(QByteArray text);
