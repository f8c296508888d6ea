#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

#include "common/ColorText.h"

namespace kiv::client {

// Message colours between the records' colour values and Qt.

// The colour a value draws as: a plain colour as it is, a system colour as
// the matching colour of `palette` (the receiver's own system colours),
// "clNone" and "clDefault" as the palette's text colour.
QColor toQColor(common::ColorValue value, const QPalette& palette);
// The value of a plain colour ($00BBGGRR).
common::ColorValue toColorValue(const QColor& color);

// The colours the send box offers, with their names: the sixteen standard
// colours and four more that have names.
struct NamedColor {
    QString name;  // "clRed"
    common::ColorValue value;
};
const QList<NamedColor>& offeredColors();

}  // namespace kiv::client
