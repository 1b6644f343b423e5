// The text of one outgoing mail (RFC 5322 with MIME, RFC 2045-2047): header
// lines From, To, Date, Subject, MIME-Version and Content-Type/-Transfer-
// Encoding, an empty line, the body, all with CR LF line ends and no line
// longer than 998 characters.
//
// Text that is valid UTF-8 is labelled UTF-8; other 8-bit text is taken as
// ISO-8859-1 (every byte is a character there). A body of short ASCII lines
// goes as it is (7bit); any other body goes quoted-printable, so 8-bit text
// and lines of any length arrive whole. A subject that is not plain ASCII,
// or too long for one header line, goes as RFC 2047 encoded words.
#pragma once
#include <string>

std::string ComposeMail(const std::string& from, const std::string& to, const std::string& date,
                        const std::string& subject, const std::string& body);

// Pieces, exposed for the tests.
bool IsUtf8(const std::string& s);
std::string QuotedPrintable(const std::string& body);
std::string EncodedWords(const std::string& text, const std::string& charset);
