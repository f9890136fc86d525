/*
 * Converts between name-value pairs and the application/x-www-form-urlencoded format: formEncode
 * percent-encodes each name and value, formDecode splits at "&" and the first "=" and decodes, and
 * formValue finds the first pair with a given name.
 */
#include "auth/form-encoding.hpp"

namespace {

QByteArray encodeComponent(const QString &text)
{
	// toPercentEncoding leaves only ALPHA, DIGIT and "-._~" as they are.
	return text.toUtf8().toPercentEncoding();
}

QString decodeComponent(QByteArray bytes)
{
	// "+" becomes a blank before percent-decoding, so an encoded plus still comes back as "+":
	// "a+b%2B" decodes to "a b+".
	bytes.replace('+', ' ');
	return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

QByteArray formEncode(const FormItems &items)
{
	QByteArray form;
	for (const auto &item : items) {
		if (!form.isEmpty())
			form += '&';
		form += encodeComponent(item.first) + '=' + encodeComponent(item.second);
	}
	return form;
}

FormItems formDecode(const QByteArray &form)
{
	FormItems items;
	const QList<QByteArray> pairs = form.split('&');
	for (const QByteArray &pair : pairs) {
		if (pair.isEmpty())
			continue;
		const int equals = pair.indexOf('=');
		if (equals < 0)
			items.append({decodeComponent(pair), QString()});
		else
			items.append({decodeComponent(pair.left(equals)), decodeComponent(pair.mid(equals + 1))});
	}
	return items;
}

QString formValue(const FormItems &items, const QString &name)
{
	for (const auto &item : items) {
		if (item.first == name)
			return item.second;
	}
	return QString();
}
