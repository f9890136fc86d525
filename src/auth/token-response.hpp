#pragma once

#include <QByteArray>
#include <QString>

#include "auth/form-encoding.hpp"

// The members of a token endpoint answer that the login uses (RFC 6749 §5.1).
struct TokenResponse {
	bool isObject = false;
	QString accessToken;
	QString refreshToken;
	int expiresIn = 0;
};

TokenResponse readTokenResponse(const QByteArray &body);

// The answer for the log: token members replaced; a body that is not a JSON object only summarised,
// since nothing says what it holds.
QByteArray maskedTokenResponse(const QByteArray &body);

// A token request's form for the log, with the code, the verifier and the refresh token replaced.
QByteArray maskedTokenForm(const FormItems &form);
