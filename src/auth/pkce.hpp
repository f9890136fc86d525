#pragma once

#include <QString>

// length characters, each drawn uniformly from alphabet with QRandomGenerator64::global().
QString randomString(const QString &alphabet, int length);

// RFC 7636 §4.2: BASE64URL(SHA256(ASCII(code_verifier))) without padding.
QString codeChallengeS256(const QString &codeVerifier);

extern const QString kStateAlphabet;
// RFC 7636 §4.1: the unreserved characters of RFC 3986.
extern const QString kVerifierAlphabet;
