/*
 * Implements TRealSpinEdit around value_, which is the only value the box holds. SetRange, the
 * arrows and text the user leaves all go through SetValue. SetValue clamps the value, redraws the
 * text and emits valueChanged only on a real change.
 */
#include "workbench/imd/RealSpinEdit.h"

#include <QLineEdit>
#include <algorithm>
#include <cmath>

TRealSpinEdit::TRealSpinEdit(const RegionalSettings& regional, QWidget* parent)
    : QAbstractSpinBox(parent), regional_(regional) {
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { TakeText(); });
    ShowValue();
}

void TRealSpinEdit::SetValue(double value) {
    // NaN leaves both the value and the text as they are.
    if (std::isnan(value)) return;
    value = std::clamp(value, min_, max_);
    const bool changed = value != value_;
    value_ = value;
    // The text is redrawn even when the value is unchanged, which puts the formatted text back
    // after an edit.
    ShowValue();
    if (changed) emit valueChanged(value_);
}

void TRealSpinEdit::SetRange(double min, double max) {
    min_ = min;
    // A max below min is raised to min. The current value is then clamped again and may emit
    // valueChanged.
    max_ = std::max(min, max);
    SetValue(value_);
}

void TRealSpinEdit::SetDecimals(int decimals) {
    decimals_ = std::clamp(decimals, 0, 15);
    ShowValue();
}

QString TRealSpinEdit::TextOf(double value) const {
    // Three decimals give the format "0.000", and zero decimals give "0".
    const std::string format = decimals_ > 0 ? "0." + std::string(static_cast<size_t>(decimals_), '0') : "0";
    return QString::fromStdString(FormatFloat(format, value, regional_));
}

void TRealSpinEdit::ShowValue() { lineEdit()->setText(TextOf(value_)); }

void TRealSpinEdit::stepBy(int steps) { SetValue(value_ + steps * increment_); }

QAbstractSpinBox::StepEnabled TRealSpinEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (value_ < max_) enabled |= StepUpEnabled;
    if (value_ > min_) enabled |= StepDownEnabled;
    return enabled;
}

bool TRealSpinEdit::Parse(const QString& text, double& value) const {
    QString t = text.trimmed();
    t.replace(QChar::fromLatin1(regional_.decimalSeparator), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    value = v;
    return true;
}

QValidator::State TRealSpinEdit::validate(QString& input, int&) const {
    const QString t = input.trimmed();
    if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+")) return QValidator::Intermediate;
    // Only digits, the separator and signs may be typed, so an exponent is refused. A string such
    // as "1-2" passes this check but stays Intermediate because Parse fails.
    for (QChar c : t)
        if (!c.isDigit() && c != QChar::fromLatin1(regional_.decimalSeparator) && c != QLatin1Char('-') &&
            c != QLatin1Char('+'))
            return QValidator::Invalid;
    double v = 0;
    return Parse(t, v) ? QValidator::Acceptable : QValidator::Intermediate;
}

void TRealSpinEdit::fixup(QString& input) const { input = TextOf(value_); }

void TRealSpinEdit::TakeText() {
    const QString text = lineEdit()->text();
    // Unchanged text is not parsed back, so a value with more digits than are shown keeps them:
    // 1.2345 shown as "1.23" stays 1.2345.
    if (text == TextOf(value_)) return;
    double v = 0;
    if (Parse(text, v)) SetValue(v);
    else ShowValue();
}
