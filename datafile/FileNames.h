#pragma once
// File names are bytes. A name given as bytes (the command line) is held as a
// QString in which each byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80 + byte, so that FileNameBytes gives the same bytes back;
// ShownFileName writes those bytes as "\xFF" for messages.

#include <QByteArray>
#include <QString>

QString FileNameFromBytes(const QByteArray& bytes);
QByteArray FileNameBytes(const QString& fileName);
QString ShownFileName(const QString& fileName);
