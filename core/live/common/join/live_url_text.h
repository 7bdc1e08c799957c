// Texts that live players put into addresses: a query value and a path
// segment, percent-encoded so that outside text (names, ids, server texts)
// can never add a parameter or a path level. Pure functions, any thread.
#pragma once

#include <string>

#include "core/base/base_types.h"

// A query value: A-Z a-z 0-9 * - . _ kept, blank as '+', other bytes %XX.
// Empty text gives empty text.
std::string LiveQueryValue(const std::string& text);
// A path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) kept, every
// other byte %XX.
std::string LivePathSegment(const std::string& text);

// The host of a connect server text as the balancer or the application gives
// it ("host", "host:1935", "rtmp://host:1935/app", "[::1]:1935"): scheme,
// user part, port, path and query dropped; an IPv6 address keeps its
// brackets. Page and image addresses of every live player are built on it.
std::string LiveServerHost(const std::string& connectSvr);
// "http://" + LiveServerHost(connectSvr), then ":" and the HTTP port when the
// low 16 bits of the port configuration give one.
std::string LiveHttpOrigin(const std::string& connectSvr, DWORD portConfig);
