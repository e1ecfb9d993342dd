#pragma once
// Dates between the programs' day counts and Qt's date pickers.
#include <QDate>
#include <QString>

#include "common/DateTime.h"
#include "common/Regional.h"

// The calendar day of a date-time, and a calendar day at midnight.
QDate ToQDate(TDateTime t);
TDateTime FromQDate(const QDate& d);

// The regional short date pattern ("dd/mm/yyyy" style) as a Qt display format.
QString QtDateFormat(const RegionalSettings& regional);
