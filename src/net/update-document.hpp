#pragma once

#include <QByteArray>
#include <QString>

// What the service's version document says to this build of the plugin.
struct UpdateDocument {
	// "version" exactly as received; empty when it is missing or not a string.
	QString version;
	// This platform's download address, else the address for every platform; possibly empty.
	QString downloadUrl;
	// The received version is strictly newer than this plugin's.
	bool newer = false;
};

UpdateDocument readUpdateDocument(const QByteArray &body);
