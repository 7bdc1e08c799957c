// Hides secrets before a text reaches a log: the values of password,
// watchword, passcode and token fields, and of the field "k" (the login
// forms' third-party token), in form bodies, URL queries and JSON.
// Stateless; callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// A form body or a URL: each field whose name holds one of the secret words
// (any case) gets the value "***".
std::string QVRedactFormSecrets(const std::string& text);
// A JSON value: the same for object keys, and for forms or JSON documents
// held in text values, down to 256 levels; a list or object deeper than that
// is replaced by the text "(nested too deep)", so the result is safe to dump.
nlohmann::json QVRedactJsonSecrets(const nlohmann::json& value);
// A request body: JSON when it parses as an object or list, else a form.
std::string QVRedactBodySecrets(const std::string& body);
