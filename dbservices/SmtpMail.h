#pragma once
// The e-mail of the statistics report: a plain-text message in Windows-1252
// sent over SMTP without login, with an empty envelope sender.
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

// The message could not be made or sent (a bad address, the server down or
// refusing).
class EMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MailMessage {
    std::string server;                   // SMTP host, or host:port (default port 25)
    std::vector<std::string> recipients;  // as written: "a@b.org" or "Name <a@b.org>"
    std::string fromName;                 // the From line
    std::string subject;
    std::vector<std::string> bodyLines;
};

// Splits a recipient list at the commas that are not inside double quotes;
// items are trimmed, empty ones dropped.
std::vector<std::string> SplitRecipients(const std::string& list);

// The address of a recipient: what stands between '<' and '>', else the whole
// item. Throws EMailError when that is no plain address (empty, blanks,
// control characters, angle brackets, no '@').
std::string RecipientAddress(const std::string& recipient);

// "smtp://host:port" for a server text "host" (port 25) or "host:port". Throws
// EMailError for a text that is no host name or address and port.
std::string SmtpUrl(const std::string& server);

// The message as it goes over the wire: headers (From, To, Subject, Date,
// MIME text/plain; charset=windows-1252) and the body lines, every line ending
// CR LF. Texts beyond ASCII are encoded (RFC 2047 words, quoted-printable).
std::string FormatMessage(const MailMessage& message, std::time_t date);

class IMailer {
public:
    virtual ~IMailer() = default;
    // Sends the message; throws EMailError.
    virtual void Send(const MailMessage& message) = 0;
};

// libcurl's SMTP client; connecting gives up after 30 seconds.
class CurlMailer : public IMailer {
public:
    void Send(const MailMessage& message) override;
};
