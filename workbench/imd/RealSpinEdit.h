#pragma once
// A spin box for a real value that keeps the exact Double it was given: the
// text shows the value with a fixed number of decimals in the regional
// format, the value itself is not rounded to them (a QDoubleSpinBox rounds
// it). A value set by the program or left in the box by the user is brought
// into the box's range; the arrows step by the increment.
#include <QAbstractSpinBox>

#include "common/Regional.h"

class TRealSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TRealSpinEdit(const RegionalSettings& regional, QWidget* parent = nullptr);

    double Value() const { return value_; }
    // Brought into MinValue..MaxValue; NaN is ignored.
    void SetValue(double value);
    double MinValue() const { return min_; }
    double MaxValue() const { return max_; }
    void SetRange(double min, double max);
    double Increment() const { return increment_; }
    void SetIncrement(double increment) { increment_ = increment; }
    int Decimals() const { return decimals_; }
    void SetDecimals(int decimals);

    // The value as the box shows it.
    QString TextOf(double value) const;

    void stepBy(int steps) override;

signals:
    void valueChanged(double value);

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    // Text the user left in the box: taken as the value when it differs from
    // what the box shows for the value it holds.
    void TakeText();
    bool Parse(const QString& text, double& value) const;
    void ShowValue();

    RegionalSettings regional_;
    double value_ = 0;
    double min_ = 0;
    double max_ = 100;
    double increment_ = 1;
    int decimals_ = 2;
};
