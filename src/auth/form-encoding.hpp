#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Name-value pairs of an application/x-www-form-urlencoded body or query, in order.
using FormItems = QList<QPair<QString, QString>>;

// Serialises the pairs so that a standard form parser reads back every name and value byte for byte,
// whatever it holds: each UTF-8 byte other than letters, digits and "-._~" is written as %hh, so a "+",
// "%", "&", "=" or blank in a value never changes meaning (RFC 6749 appendix B).
QByteArray formEncode(const FormItems &items);

// Parses a form the standard way: pairs split at "&", name and value at the first "=", "+" read as a
// blank and each %hh decoded once, then read as UTF-8.
FormItems formDecode(const QByteArray &form);

// The value of the first pair with that name; empty when there is none.
QString formValue(const FormItems &items, const QString &name);
