#pragma once

#include <QString>
#include <QtGlobal>

// What the API client needs of the login, asked on the user-interface thread: the access token its requests
// carry, and the login session they belong to. The login implements it; the client knows nothing else of it.
class AccessTokenSource {
public:
	virtual ~AccessTokenSource() = default;

	// Empty when nobody is logged in: requests then go out without an Authorization header.
	virtual QString accessToken() const = 0;
	// Counts login sessions: each logout and each new login starts a new one. A reply to a request sent in
	// an earlier session belongs to a login that has ended.
	virtual quint64 loginSession() const = 0;

protected:
	AccessTokenSource() = default;
	AccessTokenSource(const AccessTokenSource &) = default;
	AccessTokenSource &operator=(const AccessTokenSource &) = default;
};
