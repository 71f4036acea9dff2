#pragma once
// Windows-1251 cell texts <-> the QStrings that widgets show and take.

#include <QString>
#include <QValidator>
#include <optional>
#include <string_view>

#include "SysUtils.h"

QString ToQString(std::string_view ansi);
// Nothing when a character has no place in Windows-1251.
std::optional<AnsiString> ToAnsi(const QString& text);

// Lets into an editor only what Windows-1251 can hold, so that what is typed
// is what a data file keeps.
class Cp1251Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
