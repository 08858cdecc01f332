// Web utilities of the platform: URL and HTML encodings.
#include "quelplatform/webutils.h"

#include <string>

// Escapes text for use in a URL or in HTML. Both functions make one pass over the bytes, build a
// new string and share no state. Neither recognises text that is already escaped, so a second pass
// escapes it again: "%20" becomes "%2520" and "&lt;" becomes "&amp;lt;".
std::string WebUtils::EncodeURL(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The value must be unsigned before it indexes kHex: where char is signed, a UTF-8 byte
        // such as 0xC3 would be negative. Here it gives 12 and 3, written as "%C3".
        unsigned char b = static_cast<unsigned char>(c);
        bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0f]);
        }
    }
    return out;
}

std::string WebUtils::EncodeHtml(const std::string& text, bool lineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            // With lineBreaks, "a\r\nb" becomes "a<br>b"; a carriage return without a line feed
            // after it is copied unchanged.
            case '\r':
                if (lineBreaks && i + 1 < text.size() && text[i + 1] == '\n') {
                    break;  // the line feed that follows makes the break
                }
                out.push_back(c);
                break;
            case '\n':
                if (lineBreaks) {
                    out += "<br>";
                } else {
                    out.push_back(c);
                }
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}
