#pragma once

#include <QString>

// The service's own test of a device's public key, written apart from the
// client's so that a fault in one is caught by the other: standard base64
// of exactly 32 bytes, in its one canonical spelling.
bool isDevicePublicKey(const QString &text);
