// Web utilities of the platform (stand-in): the encodings a web handler applies to texts it puts
// into a URL or an HTML page.
#pragma once

#include <quelplatform/export.h>

#include <string>

class QUELPLATFORM_EXPORT WebUtils {
  public:
    // The text percent-encoded as RFC 3986 does for a URL component: every byte other than the
    // unreserved characters (letters, digits, "-", "_", ".", "~") becomes "%" and two upper-case
    // hexadecimal digits (a blank is "%20").
    static std::string EncodeURL(const std::string& text);

    // The text escaped for HTML element content and quoted attribute values: "&" "&amp;", "<"
    // "&lt;", ">" "&gt;", '"' "&quot;", "'" "&#39;". With lineBreaks, a line feed (and a carriage
    // return before it) also becomes "<br>"; otherwise line ends stay as they are.
    static std::string EncodeHtml(const std::string& text, bool lineBreaks);
};
