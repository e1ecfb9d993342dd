/*
 * Builds and sends the report e-mail with libcurl's SMTP client. Send first checks everything it
 * can offline: SmtpUrl turns the server text into a URL, and RecipientAddress takes each
 * recipient's envelope address. FormatMessage then writes the whole message into one string, and
 * ReadUpload streams that string to libcurl. Header texts beyond ASCII become RFC 2047 words. A
 * body becomes quoted-printable when any line is beyond ASCII or longer than 998 characters. Every
 * bad input ends in an EMailError, and any text quoted in that error is first flattened by
 * OneLine.
 */
#include "dbservices/SmtpMail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/AnsiText.h"

namespace {

// Declared long because libcurl reads CURLOPT_CONNECTTIMEOUT as a long argument.
constexpr long kConnectTimeoutSeconds = 30;

// Only bytes below 0x20 and DEL count, so Windows-1252 letters (0x80 and up) pass through OneLine
// and the address checks.
bool IsControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header value on one line: control characters (a line break, say) become blanks.
std::string OneLine(std::string s) {
    // A subject containing "\r\nBcc: x" stays inside the Subject line instead of starting a new
    // header.
    std::replace_if(s.begin(), s.end(), IsControl, ' ');
    return s;
}

const char kHex[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, unsigned char b) {
    out += '=';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// RFC 2047 "Q" words for a header text beyond ASCII, each at most 75
// characters long.
std::string EncodeHeaderText(const std::string& text) {
    // A plain ASCII text is returned unchanged, with no encoded words.
    if (IsAscii(text)) return text;
    const std::string start = "=?windows-1252?Q?";
    const std::string end = "?=";
    std::string out;
    std::string word;
    // Closes the current word with its "=?windows-1252?Q?" and "?=" delimiters, putting a blank
    // before every word but the first.
    const auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += start + word + end;
        word.clear();
    };
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        std::string piece;
        // In Q words an underscore stands for a blank. Letters, digits and the listed punctuation
        // stay as they are, and every other byte becomes =XX.
        if (b == ' ') piece = "_";
        else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                 std::strchr("!*+-/.@", c) != nullptr)
            piece = std::string(1, c);
        else AppendHexByte(piece, b);
        // The delimiters take 19 characters, so a word holds at most 56 encoded characters. A
        // piece is 1 or 3 characters, so this check flushes before a =XX triple could be split.
        if (start.size() + word.size() + piece.size() + end.size() > 75) flush();
        word += piece;
    }
    flush();
    return out;
}

// Quoted-printable lines (RFC 2045), soft breaks keeping lines within 76.
std::string QuotedPrintable(const std::string& line) {
    // An empty line gives an empty result.
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        std::string piece;
        // A blank is encoded only as the last character, because trailing whitespace may be
        // stripped in transit: "a b " becomes "a b=20". '=' and tabs are always encoded.
        if ((b >= 33 && b <= 126 && b != '=') || (b == ' ' && !last)) piece = std::string(1, line[i]);
        else AppendHexByte(piece, b);
        // A break comes before a piece that would pass 75 characters, so with the trailing "="
        // soft break no line is longer than 76.
        if (width + piece.size() > 75) {
            out += "=\r\n";
            width = 0;
        }
        out += piece;
        width += piece.size();
    }
    return out;
}

// RFC 5322 date in local time with its offset, English names.
std::string MailDate(std::time_t date) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    // localtime_r and tm_gmtoff are POSIX and glibc features, not standard C++.
    localtime_r(&date, &local);
    // tm_gmtoff is in seconds east of UTC. For example, 19800 becomes 330 minutes, printed below
    // as +0530, and -18000 becomes -300, printed as -0500.
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

// The read position in the payload; ReadUpload advances pos.
struct Upload {
    const std::string* data;
    size_t pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    // When pos reaches the end, this returns 0, and libcurl takes that as the end of the upload.
    const size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

}  // namespace

std::vector<std::string> SplitRecipients(const std::string& list) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : list) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The text after the last comma is always kept here. Items that are empty after trimming, such
    // as those from ",,", are then dropped.
    items.push_back(item);
    std::vector<std::string> result;
    for (const std::string& i : items)
        if (!Trim(i).empty()) result.push_back(Trim(i));
    return result;
}

std::string RecipientAddress(const std::string& recipient) {
    std::string address = recipient;
    const size_t open = recipient.rfind('<');
    if (open != std::string::npos) {
        const size_t close = recipient.find('>', open);
        if (close != std::string::npos) address = recipient.substr(open + 1, close - open - 1);
    }
    // The whole recipient must also have no control characters, because it goes into the To header
    // as written.
    const bool plain =
        !address.empty() && address.find('@') != std::string::npos &&
        std::none_of(address.begin(), address.end(),
                     [](char c) { return IsControl(c) || c == ' ' || c == '<' || c == '>'; }) &&
        std::none_of(recipient.begin(), recipient.end(), IsControl);
    if (!plain) throw EMailError("\"" + OneLine(recipient) + "\" is not an e-mail address");
    return address;
}

std::string SmtpUrl(const std::string& server) {
    std::string host = server;
    std::string port = "25";
    // The last colon splits off the port, unless it lies inside brackets. So "[::1]:2525" splits
    // into "[::1]" and "2525", while "[::1]" alone keeps port 25.
    const size_t colon = server.rfind(':');
    const bool bracketed = !server.empty() && server[0] == '[';
    if (colon != std::string::npos && (!bracketed || colon > server.find(']'))) {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    // At most five digits, so stoi cannot overflow. Port 0 and ports above 65535 are then
    // rejected.
    bool good = !host.empty() && !port.empty() && port.size() <= 5 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (good) good = std::stoi(port) >= 1 && std::stoi(port) <= 65535;
    // A bracketed host may hold only hex digits, ':' and '.' between its brackets. Any other host
    // is limited to letters, digits, '.', '-' and '_'.
    if (good && bracketed)
        good = host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
    else if (good)
        good = std::all_of(host.begin(), host.end(), IsHostCharacter);
    if (!good) throw EMailError("\"" + OneLine(server) + "\" is not the name of an SMTP server");
    return "smtp://" + host + ":" + port;
}

std::string FormatMessage(const MailMessage& message, std::time_t date) {
    std::string to;
    for (const std::string& r : message.recipients) {
        if (!to.empty()) to += ", ";
        to += OneLine(r);
    }
    bool plain = true;
    // 998 characters is the RFC 5322 line limit without the CR LF. One offending line switches the
    // whole body to quoted-printable.
    for (const std::string& line : message.bodyLines)
        if (!IsAscii(line) || line.size() > 998) plain = false;

    std::string text;
    text += "From: " + EncodeHeaderText(OneLine(message.fromName)) + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + EncodeHeaderText(OneLine(message.subject)) + "\r\n";
    text += "Date: " + MailDate(date) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=windows-1252\r\n";
    text += std::string("Content-Transfer-Encoding: ") + (plain ? "7bit" : "quoted-printable") +
            "\r\n";
    text += "\r\n";
    for (const std::string& line : message.bodyLines)
        text += (plain ? line : QuotedPrintable(line)) + "\r\n";
    return text;
}

void CurlMailer::Send(const MailMessage& message) {
    // The static runs curl_global_init only once per process. A failed result is kept, so every
    // later Send throws the same error.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw EMailError("The mail library could not be started");

    const std::string url = SmtpUrl(message.server);
    // Owns the recipient list, and curl_slist_free_all frees it on every exit path.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(nullptr, curl_slist_free_all);
    for (const std::string& r : message.recipients) {
        // RecipientAddress can throw here. That happens before any connection, so one bad
        // recipient sends the message to nobody.
        curl_slist* list = curl_slist_append(rcpt.get(), RecipientAddress(r).c_str());
        if (list == nullptr) throw EMailError("Out of memory");
        // curl_slist_append returns the head of the same list. Without this release, reset would
        // free the list it is then given.
        rcpt.release();
        rcpt.reset(list);
    }
    if (!rcpt) throw EMailError("The report has no recipient");
    const std::string payload = FormatMessage(message, std::time(nullptr));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw EMailError("The mail library could not be started");
    // The buffer starts zeroed, so an empty buffer after a failure falls back to
    // curl_easy_strerror.
    char error[CURL_ERROR_SIZE] = {};
    // Upload points at payload and error is a local buffer, so both must outlive
    // curl_easy_perform, which they do.
    Upload upload{&payload};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // No MAIL FROM address: the envelope sender stays empty ("<>").
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK)
        throw EMailError("The report could not be sent through " + OneLine(message.server) + ": " +
                         (error[0] != '\0' ? error : curl_easy_strerror(rc)));
}
