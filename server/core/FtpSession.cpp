/*
 * Serves one FTP control connection of the file relay, all on the control socket's strand. Lines
 * read by readLine go through onLine to a handler in kVerbs. Replies queue in m_replies and go out
 * one write at a time, and reading pauses while too many wait. A transfer needs a PASV or EPSV
 * listener, then a single data connection from the control peer's address. Downloads use sendfile;
 * uploads go through a pipe into a temporary file that the relay ledger puts in place only when
 * complete. Timers end sign-in waits, idle sessions, unused listeners, late data connections and
 * stalled transfers.
 */
#include "server/core/FtpSession.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "server/core/DbExecutor.h"
#include "server/core/SignInThrottle.h"

namespace kiv::server {

namespace {

// This is the buffer size of copyPrefix's read and write loop.
constexpr std::size_t kChunk = 64 * 1024;
// This is how many bytes sendFileChunk or receiveChunk moves in one turn before it posts itself
// again.
constexpr std::size_t kSendPerTurn = 4 * 1024 * 1024;
// Replies not yet written beyond which no further command is read: a client
// that sends commands and never reads the answers cannot make them pile up.
constexpr std::size_t kMaxWaitingReplies = 32;
// How long the last reply of a closing connection may take to go out.
constexpr std::chrono::seconds kGoodbyeGrace{10};

std::string upper(std::string s) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// A client's text as it may appear in a reply or a log line: control
// characters would end or forge a reply line.
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

std::string secondsText(std::chrono::milliseconds d) {
    // The result is whole seconds, rounded down: 1500 ms gives "1".
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Copies the first `count` bytes of `from` to the open descriptor `to`.
bool copyPrefix(const std::string& from, int to, std::uint64_t count) {
    const common::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    std::vector<char> buf(kChunk);
    // The result is true only when every byte was copied. A source shorter than `count` ends the
    // loop at end of file with bytes left: 100 bytes with a count of 200 gives false.
    while (count > 0) {
        const ssize_t n = ::read(in.get(), buf.data(), std::min<std::uint64_t>(count, buf.size()));
        if (n <= 0) break;
        // A short write also counts as a failure.
        if (::write(to, buf.data(), static_cast<std::size_t>(n)) != n) break;
        count -= static_cast<std::uint64_t>(n);
    }
    return count == 0;
}

std::string listLine(const std::string& name, const struct stat& st) {
    std::tm tm{};
    // The modification time is shown in UTC, and mode, link count and owner are fixed text. So a
    // 1234-byte file reads like "-rw-r--r-- 1 kiv kiv 1234 Dec 25 08:30 name".
    gmtime_r(&st.st_mtime, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%b %d %H:%M", &tm);
    return "-rw-r--r-- 1 kiv kiv " + std::to_string(st.st_size) + " " + date + " " + name + "\r\n";
}

}  // namespace

FtpSession::FtpSession(asio::ip::tcp::socket socket, const FtpContext& context,
                       std::shared_ptr<RelayLedger> ledger)
    : m_control(std::move(socket)),
      m_context(context),
      m_ledger(std::move(ledger)),
      m_folder(context.home, context.configuredFolder),
      m_signInTimer(m_control.get_executor(), context.clock),
      m_idleTimer(m_control.get_executor(), context.clock),
      m_passiveTimer(m_control.get_executor(), context.clock),
      m_data(m_control.get_executor()),
      m_dataTimer(m_control.get_executor(), context.clock),
      m_stallTimer(m_control.get_executor(), context.clock) {
    asio::error_code ec;
    // The peer address is read once and kept. The throttle, the per-address count and the data
    // connection check all compare against it.
    m_peerAddress = m_control.remote_endpoint(ec).address().to_string();
}

FtpSession::~FtpSession() {
    // Normally shutdown() has done this; not when the server's threads end
    // with handlers still waiting.
    m_file.reset();
    // Any temporary file left by an unfinished upload is removed here.
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

void FtpSession::start() {
    // The work is dispatched onto the control strand. m_lastCommand is set first, so the idle
    // timeout counts from the greeting.
    asio::dispatch(m_control.get_executor(), [self = shared_from_this()] {
        self->m_lastCommand = self->now();
        self->reply("220 Indy FTP Server ready.");
        self->readLine();
        self->watchIdle();
    });
}

void FtpSession::refuse(const std::string& replyText) {
    // The session answers with replyText and closes once it is out, without reading any command.
    asio::dispatch(m_control.get_executor(),
                   [self = shared_from_this(), replyText] { self->closeAfter(replyText); });
}

void FtpSession::close() {
    // Because the shutdown is posted, close() may be called from any thread; the shutdown itself
    // runs on the strand.
    asio::post(m_control.get_executor(), [self = shared_from_this()] { self->shutdown(); });
}

void FtpSession::readLine() {
    if (m_closed) return;
    asio::async_read_until(m_control, m_input, "\n",
                           [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                               if (ec) {
                                   // Closed, or a line longer than the buffer allows.
                                   self->shutdown();
                                   return;
                               }
                               // `n` counts up to and including the newline. Anything read beyond
                               // it stays in m_input for the next line.
                               std::string line(asio::buffers_begin(self->m_input.data()),
                                                asio::buffers_begin(self->m_input.data()) +
                                                    static_cast<std::ptrdiff_t>(n));
                               // Trailing CR and LF are stripped next, so "USER bob\r\n" gives
                               // "USER bob".
                               self->m_input.consume(n);
                               while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                               self->onLine(std::move(line));
                           });
}

void FtpSession::readNext() {
    // With more than 32 replies waiting, no command is read. flush() reads on once at most 16 are
    // left.
    if (m_replies.size() > kMaxWaitingReplies) {
        m_readDeferred = true;  // flush() reads on once the client has taken its replies
        return;
    }
    readLine();
}

void FtpSession::reply(const std::string& text) {
    if (m_closed) return;
    // Each reply gets its CR LF here. A multi-line reply such as FEAT's carries its inner line
    // ends in its text.
    m_replies.push_back(text + "\r\n");
    flush();
}

void FtpSession::flush() {
    // Only one write runs at a time. The front string stays in the deque until written, so the
    // buffer stays valid for the whole write.
    if (m_writing || m_replies.empty() || m_closed) return;
    m_writing = true;
    asio::async_write(m_control, asio::buffer(m_replies.front()),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->m_writing = false;
                          if (ec) {
                              self->shutdown();
                              return;
                          }
                          self->m_replies.pop_front();
                          // The closing reply is out, so the connection closes now.
                          if (self->m_replies.empty() && self->m_quitting) {
                              self->shutdown();
                              return;
                          }
                          // Reading resumes at half the limit, not just below it, so reading does
                          // not stop and start again on every reply.
                          if (self->m_readDeferred && self->m_replies.size() <= kMaxWaitingReplies / 2 &&
                              !self->m_quitting) {
                              self->m_readDeferred = false;
                              self->readLine();
                          }
                          self->flush();
                      });
}

void FtpSession::watchIdle() {
    // m_idleWatched keeps a single wait pending. Its deadline is the last command plus
    // idleTimeout.
    if (m_closed || m_quitting || m_idleWatched) return;
    m_idleWatched = true;
    m_idleTimer.expiresAt(m_lastCommand + m_context.idleTimeout);
    m_idleTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        self->m_idleWatched = false;
        if (ec || self->m_closed || self->m_quitting) return;
        // A sign-in being answered or a transfer is no idleness; their end
        // watches again.
        if (self->m_signingIn || self->m_transfer != Transfer::None) return;
        // The deadline may have been set from an older command. With a 300 s timeout, a wait set
        // at 0 fires at 300; if a command came at 200, it waits again until 500.
        if (self->now() < self->m_lastCommand + self->m_context.idleTimeout) {
            self->watchIdle();
            return;
        }
        self->closeAfter("421 Timeout (" + secondsText(self->m_context.idleTimeout) +
                         " seconds): closing control connection.");
    });
}

void FtpSession::closeAfter(const std::string& replyText) {
    m_quitting = true;  // closes once the reply is out
    // Cleared so that flush() does not start reading again while the connection closes.
    m_readDeferred = false;
    reply(replyText);
    // A client that reads nothing would keep the reply from going out.
    m_idleTimer.expiresAfter(kGoodbyeGrace);
    m_idleTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->shutdown();
    });
}

// Every command the server knows: its verb, whether it needs a sign-in, and
// what answers it. A known verb that needs a sign-in is refused with 530
// before one; an unknown verb gets 500 either way.
const FtpSession::Verb FtpSession::kVerbs[] = {
    {"USER", false, &FtpSession::onUser},
    {"PASS", false, &FtpSession::onPass},
    {"QUIT", false, &FtpSession::onQuit},
    {"SYST", false, &FtpSession::onSyst},
    {"FEAT", false, &FtpSession::onFeat},
    {"OPTS", false, &FtpSession::onOpts},
    {"NOOP", false, &FtpSession::onNoop},
    {"PORT", false, &FtpSession::onActiveMode},
    {"EPRT", false, &FtpSession::onActiveMode},
    {"ABOR", false, &FtpSession::onAbor},
    {"TYPE", true, &FtpSession::onType},
    {"MODE", true, &FtpSession::onMode},
    {"STRU", true, &FtpSession::onStru},
    {"PWD", true, &FtpSession::onPwd},
    {"XPWD", true, &FtpSession::onPwd},
    {"CWD", true, &FtpSession::onCwd},
    {"CDUP", true, &FtpSession::onCdup},
    {"PASV", true, &FtpSession::onPasv},
    {"EPSV", true, &FtpSession::onEpsv},
    {"SIZE", true, &FtpSession::onSize},
    {"MDTM", true, &FtpSession::onMdtm},
    {"REST", true, &FtpSession::onRest},
    {"RETR", true, &FtpSession::onRetr},
    {"STOR", true, &FtpSession::onStor},
    {"LIST", true, &FtpSession::onList},
    {"NLST", true, &FtpSession::onNlst},
};

void FtpSession::onLine(std::string line) {
    if (m_closed || m_quitting) return;  // closing: what the client sends now is not answered
    m_lastCommand = now();
    // Only the first space splits the line, so "stor a b" gives the verb "STOR" and the argument
    // "a b". The argument keeps its letter case.
    const std::size_t space = line.find(' ');
    const std::string command = upper(line.substr(0, space));
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);

    const auto verb = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                   [&](const Verb& v) { return command == v.name; });
    // Handlers that return Wait start reading again themselves, once their answer comes.
    Then then = Then::ReadNext;
    if (verb == std::end(kVerbs)) {
        reply("500 Syntax error, command unrecognized.");
    } else if (verb->needsSignIn && m_account.empty()) {
        reply("530 Please login with USER and PASS.");
    } else {
        then = (this->*verb->handle)(arg);
    }
    if (then == Then::ReadNext) readNext();
}

FtpSession::Then FtpSession::onUser(const std::string& arg) {
    // A new USER also ends any sign-in, so commands that need one are refused until a PASS
    // succeeds.
    m_user = arg;
    m_account.clear();
    reply("331 Password required for " + shown(arg) + ".");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onPass(const std::string& arg) {
    // A PASS with no USER before it is refused without any sign-in check.
    if (m_user.empty()) {
        reply("503 Login with USER first.");
        return Then::ReadNext;
    }
    login(arg);
    return Then::Wait;  // reading goes on once the attempt is answered
}

FtpSession::Then FtpSession::onQuit(const std::string&) {
    // A transfer in progress is aborted first, so its 426 goes out before the 221.
    if (m_transfer != Transfer::None) abortTransfer("426 Connection closed; transfer aborted.");
    closeAfter("221 Goodbye.");
    return Then::Wait;
}

FtpSession::Then FtpSession::onSyst(const std::string&) {
    reply("215 WIN32");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onFeat(const std::string&) {
    reply("211-Extensions supported:\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n EPSV\r\n PASV\r\n UTF8\r\n211 End.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onOpts(const std::string& arg) {
    // Only "UTF8" and "UTF8 ON" are accepted, in any letter case. Neither answer stores anything.
    if (upper(arg) == "UTF8 ON" || upper(arg) == "UTF8") reply("200 OK, UTF-8 enabled.");
    else reply("501 Option not understood.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onNoop(const std::string&) {
    reply("200 NOOP command successful.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onActiveMode(const std::string&) {
    reply("502 Command not implemented.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onAbor(const std::string&) {
    if (m_transfer != Transfer::None) {
        abortTransfer("426 Connection closed; transfer aborted.");
        reply("226 Closing data connection.");
    } else {
        reply("226 ABOR command successful.");
    }
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onType(const std::string& arg) {
    const std::string t = upper(arg);
    // Nothing is stored, and transfers copy bytes as they are whatever the type. The reply names
    // the first letter, so "L 8" gives "Type set to L.".
    if (t == "I" || t == "A" || t == "L 8" || t == "A N") reply("200 Type set to " + t.substr(0, 1) + ".");
    else reply("504 Command not implemented for that parameter.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onMode(const std::string& arg) {
    reply(upper(arg) == "S" ? "200 Mode set to S." : "504 Command not implemented for that parameter.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onStru(const std::string& arg) {
    reply(upper(arg) == "F" ? "200 Structure set to F." : "504 Command not implemented for that parameter.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onPwd(const std::string&) {
    // There is one virtual root only, since onCwd allows no other directory.
    reply("257 \"/\" is current directory.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onCwd(const std::string& arg) {
    if (arg == "/" || arg == "." || arg.empty() || arg == "./") reply("250 CWD command successful.");
    else reply("550 " + shown(arg) + ": No such directory.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onCdup(const std::string&) {
    reply("250 CWD command successful.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onPasv(const std::string&) {
    openPassive(false);
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onEpsv(const std::string&) {
    openPassive(true);
    return Then::ReadNext;
}

std::optional<struct stat> FtpSession::storedFile(const std::string& argument) const {
    const auto name = RelayFolder::storedNameOf(argument);
    // The folder is looked up only for a valid stored name. An empty folder counts as no file.
    const std::string folder = name ? m_folder.forTransfer() : std::string();
    struct stat st {};
    // Only a regular file counts; a directory or a missing path gives nullopt.
    if (!name || folder.empty() || ::stat((folder + "/" + *name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st;
}

FtpSession::Then FtpSession::onSize(const std::string& arg) {
    if (const auto st = storedFile(arg)) reply("213 " + std::to_string(st->st_size));
    else reply("550 " + shown(arg) + ": No such file.");
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onMdtm(const std::string& arg) {
    const auto st = storedFile(arg);
    if (!st) {
        reply("550 " + shown(arg) + ": No such file.");
        return Then::ReadNext;
    }
    std::tm tm{};
    gmtime_r(&st->st_mtime, &tm);
    char buf[32];
    // The time is in UTC: 25 Dec 1990 08:30:00 gives "19901225083000".
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    reply(std::string("213 ") + buf);
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onRest(const std::string& arg) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(arg.c_str(), &end, 10);
    // Rejects an empty argument, trailing text such as "12a", and a leading '-', which strtoull
    // would otherwise accept and negate.
    if (arg.empty() || !end || *end != '\0' || arg[0] == '-') {
        reply("501 Syntax error in parameters or arguments.");
    } else {
        // The offset applies only to the next RETR, STOR, LIST or NLST, which clears it.
        m_restart = v;
        reply("350 Restarting at " + std::to_string(v) + ". Send STORE or RETRIEVE.");
    }
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onRetr(const std::string& arg) {
    // Transfer commands go on reading, so ABOR and other commands are answered during a transfer.
    startTransfer(Transfer::Retrieve, arg);
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onStor(const std::string& arg) {
    startTransfer(Transfer::Store, arg);
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onList(const std::string& arg) {
    startTransfer(Transfer::List, arg);
    return Then::ReadNext;
}

FtpSession::Then FtpSession::onNlst(const std::string& arg) {
    startTransfer(Transfer::NameList, arg);
    return Then::ReadNext;
}

void FtpSession::login(const std::string& password) {
    // Every attempt is answered loginDelay after it arrived, whatever its
    // outcome and however long the check took (up to that delay), so that
    // neither a wrong password nor a refusal by the throttle can be told
    // from a right one by its timing.
    m_signingIn = true;
    m_signInDeadline = now() + m_context.loginDelay;
    const std::string user = m_user;
    SignInThrottle* throttle = m_context.throttle;
    // A throttled attempt takes the same path and the same delay as a wrong password.
    if (throttle && !throttle->allowed(user, m_peerAddress)) {
        answerSignIn(std::nullopt);  // refused unchecked, exactly like a wrong password
        return;
    }
    auto self = shared_from_this();
    // The check runs in the task handed to the database executor, with copies of the name and
    // password. Its answer comes back to the control strand through asio::post.
    const bool posted = m_context.db->post(user, [self, user, password, throttle](ServerDatabase& db) {
        auto found = db.findUser(user);
        std::optional<std::string> account;
        if (!found) {
            // Not a checked failure: the throttle does not count it.
            if (self->m_context.diagnostic)
                self->m_context.diagnostic("FTP sign-in of \"" + shown(user) + "\": " + found.error());
        } else if (found.value() && !found.value()->disabled && found.value()->passWd == password) {
            // The account kept is the stored UserLog. The password must equal the stored one
            // exactly; a disabled or unknown user fails the same way as a wrong password.
            account = found.value()->userLog;
            if (throttle) throttle->succeeded(user, self->m_peerAddress);
        } else {
            // Only checked failures are counted by the throttle.
            const int failures = throttle ? throttle->failed(user, self->m_peerAddress) : 0;
            if (self->m_context.diagnostic) {
                std::string text = "FTP sign-in failed for \"" + shown(user) + "\" from " + self->m_peerAddress;
                if (throttle) text += " (" + std::to_string(failures) + " failures)";
                self->m_context.diagnostic(text);
            }
        }
        asio::post(self->m_control.get_executor(), [self, account] { self->answerSignIn(account); });
    });
    // The database did not take the task, so the client gets 421 and the connection closes at
    // once.
    if (!posted) {
        reply("421 Service not available, closing control connection.");
        shutdown();
    }
}

void FtpSession::answerSignIn(std::optional<std::string> account) {
    // The deadline was set before the check. With a loginDelay of 1 s and a 200 ms check, the
    // answer waits 800 ms more; a check slower than the delay is answered at once.
    m_signInTimer.expiresAt(m_signInDeadline);
    m_signInTimer.asyncWait([self = shared_from_this(), account](const asio::error_code& ec) {
        // A closed session answers nothing.
        if (ec || self->m_closed) return;
        self->m_signingIn = false;
        self->m_lastCommand = self->now();
        if (account) {
            self->m_account = *account;
            self->reply("230 User " + shown(self->m_user) + " logged in, proceed.");
        } else {
            self->reply("530 Login incorrect.");
        }
        // Reading and the idle watch, both paused during the sign-in, start again.
        self->readNext();
        self->watchIdle();
    });
}

void FtpSession::openPassive(bool extended) {
    asio::error_code ec;
    // Only one listener exists at a time: a new PASV or EPSV closes the previous one.
    if (m_passive) m_passive->close(ec);
    m_passive.reset();
    const auto local = m_control.local_endpoint(ec);
    // Only IPv4 works, since the 227 reply has room for four address bytes. The listener takes the
    // control connection's local address, which the client already reaches.
    if (ec || !local.address().is_v4()) {
        reply("425 Can't open passive connection.");
        return;
    }
    asio::ip::tcp::acceptor acceptor(m_control.get_executor());
    const asio::ip::tcp::endpoint ep(local.address(), 0);  // the system chooses the port
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    // A backlog of one is enough, since a single data connection is awaited.
    if (!ec) acceptor.listen(1, ec);
    if (ec) {
        reply("425 Can't open passive connection.");
        return;
    }
    const unsigned short port = acceptor.local_endpoint().port();
    m_passive.emplace(std::move(acceptor));
    // A listener lives until a transfer's data connection arrives, for at
    // most passiveTimeout: its port is not held by a client that never comes.
    m_passiveDeadline = now() + m_context.passiveTimeout;
    m_passiveTimer.expiresAt(m_passiveDeadline);
    m_passiveTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->onPassiveTimer();
    });
    if (extended) {
        reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    } else {
        auto bytes = local.address().to_v4().to_bytes();
        reply("227 Entering Passive Mode (" + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + "," +
              std::to_string(bytes[2]) + "," + std::to_string(bytes[3]) + "," + std::to_string(port >> 8) + "," +
              std::to_string(port & 0xFF) + ").");
    }
}

void FtpSession::onPassiveTimer() {
    // A later PASV has a later deadline; a used listener is gone already.
    if (m_closed || !m_passive || m_dataOpen || now() < m_passiveDeadline) return;
    // A transfer is still waiting on this listener, so it fails with 425.
    if (m_transfer != Transfer::None) {
        abortTransfer("425 Can't open data connection.");  // closes the listener
        return;
    }
    asio::error_code ec;
    m_passive->close(ec);
    m_passive.reset();
}

void FtpSession::startTransfer(Transfer kind, const std::string& argument) {
    // The REST offset is taken and cleared first. So it serves this command only, even when the
    // command is refused.
    const std::uint64_t restart = m_restart;
    m_restart = 0;
    if (m_transfer != Transfer::None) {
        reply("425 A transfer is already in progress.");
        return;
    }
    // Files are stored under GUID names only; no other name is found either.
    const auto name = RelayFolder::storedNameOf(argument);
    // RETR and STOR need a stored name. LIST and NLST take any argument and may list nothing.
    if (kind == Transfer::Store && !name) {
        reply("553 Requested action not taken. File name not allowed.");
        return;
    }
    if (kind == Transfer::Retrieve && !name) {
        reply("550 " + shown(argument) + ": No such file.");
        return;
    }
    // The name checks come before the listener check, so a bad name is refused even without PASV.
    if (!m_passive) {
        reply("425 Use PASV or EPSV first.");
        return;
    }
    m_offset = 0;
    m_transferred = 0;
    m_listing.clear();
    bool ready = false;
    switch (kind) {
        case Transfer::List:
        case Transfer::NameList:
            prepareListing(kind, argument);
            ready = true;
            break;
        case Transfer::Retrieve: ready = openForRetrieve(argument, *name, restart); break;
        case Transfer::Store: ready = openForStore(argument, *name, restart); break;
        case Transfer::None: break;
    }
    // Each open function has already replied when it fails.
    if (!ready) return;  // answered
    // m_transfer is set before the 150 and the accept, because their handlers and the passive
    // timer check it.
    m_transfer = kind;
    reply("150 Opening BINARY mode data connection.");
    acceptData();
}

void FtpSession::prepareListing(Transfer kind, const std::string& argument) {
    // Only a named file is listed: the folder's contents are other users'
    // files, reachable by name alone.
    std::string target = argument;
    // Leading options are skipped word by word, so "-l -a abc" gives "abc". An argument of options
    // only gives an empty name and an empty listing.
    while (!target.empty() && target[0] == '-') {  // options such as "-la"
        const auto sp = target.find(' ');
        target = sp == std::string::npos ? std::string() : target.substr(sp + 1);
    }
    // A name that is not stored leaves m_listing empty. The transfer still runs and sends nothing.
    if (auto name = RelayFolder::storedNameOf(target)) {
        struct stat st {};
        const std::string folder = m_folder.forTransfer();
        if (!folder.empty() && ::stat((folder + "/" + *name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            m_listing = kind == Transfer::List ? listLine(*name, st) : *name + "\r\n";
    }
}

bool FtpSession::openForRetrieve(const std::string& argument, const std::string& name, std::uint64_t restart) {
    const std::string folder = m_folder.forTransfer();
    if (folder.empty()) {
        reply("451 Requested action aborted: local error in processing.");
        return false;
    }
    // The file is opened first and then checked with fstat on the same descriptor, so the size
    // checked is the size of the file sent.
    common::UniqueFd file(::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    // Read front to back once: a larger read-ahead keeps a download of a
    // file no longer in the page cache from waiting on the disk.
    if (file) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reply("550 " + shown(argument) + ": No such file.");
        return false;
    }
    // A restart equal to the size is allowed: the first sendfile returns 0, and the transfer
    // completes with nothing sent.
    if (restart > static_cast<std::uint64_t>(st.st_size)) {
        reply("554 Restart position beyond the end of the file.");
        return false;
    }
    m_file = std::move(file);
    m_offset = restart;
    return true;
}

bool FtpSession::openForStore(const std::string& argument, const std::string& name, std::uint64_t restart) {
    const std::string folder = m_folder.forTransfer();
    if (folder.empty()) {
        reply("451 Requested action aborted: local error in processing.");
        return false;
    }
    // A restart offset beyond the upload limit is refused before the ledger is asked.
    if (m_context.uploadLimit > 0 && restart > m_context.uploadLimit) {
        reply("552 Requested file action aborted. Exceeded storage allocation.");
        return false;
    }
    std::unique_ptr<RelayLedger::Upload> upload;
    // The ledger decides whether this account may write the name and still has quota.
    switch (m_ledger->begin(folder, name, m_account, upload)) {
        case RelayLedger::Outcome::Done: break;
        case RelayLedger::Outcome::NotOwner:
            reply("550 " + shown(argument) + ": Permission denied.");
            return false;
        case RelayLedger::Outcome::OverQuota:
            reply("552 Requested file action aborted. Exceeded storage allocation.");
            return false;
        case RelayLedger::Outcome::Failed:
            reply("451 Requested action aborted: local error in processing.");
            return false;
    }
    // The copied prefix also counts against the quota.
    if (restart > 0 && !upload->grow(restart)) {
        reply("552 Requested file action aborted. Exceeded storage allocation.");
        return false;
    }
    const std::string path = folder + "/" + name;
    m_finalPath = path;
    m_tempPath = folder + "/" + RelayFolder::temporaryNameOf(name);
    // O_EXCL fails when a file with the temporary name already exists, which gives 451.
    common::UniqueFd file(::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // With a restart, the first `restart` bytes of the current file are copied in. A file shorter
    // than that gives 554, and the temporary file is removed.
    if (!file || (restart > 0 && !copyPrefix(path, file.get(), restart))) {
        file.reset();
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        reply(restart > 0 ? "554 Restart position beyond the end of the file."
                          : "451 Requested action aborted: local error in processing.");
        return false;
    }
    m_file = std::move(file);
    m_upload = std::move(upload);
    m_offset = restart;
    return true;
}

void FtpSession::acceptData() {
    auto self = shared_from_this();
    // The client has dataTimeout to connect to the listener.
    m_dataTimer.expiresAfter(m_context.dataTimeout);
    m_dataTimer.asyncWait([self](const asio::error_code& ec) {
        if (!ec && self->m_transfer != Transfer::None && !self->m_dataOpen)
            self->abortTransfer("425 Can't open data connection.");
    });
    m_passive->async_accept(m_data, [self](const asio::error_code& ec) {
        if (ec || self->m_transfer == Transfer::None) return;
        asio::error_code e1, e2;
        const auto peer = self->m_data.remote_endpoint(e1).address();
        const auto controlPeer = self->m_control.remote_endpoint(e2).address();
        // A data connection from any address but the control peer's is closed, and one more
        // connection is awaited. A second connection with a different address aborts with 425.
        if (e1 || e2 || peer != controlPeer) {
            // Only the client on the control connection may connect.
            self->m_data.close(e1);
            self->m_passive->async_accept(self->m_data, [self](const asio::error_code& ec2) {
                if (ec2 || self->m_transfer == Transfer::None) return;
                asio::error_code a, b;
                if (self->m_data.remote_endpoint(a).address() != self->m_control.remote_endpoint(b).address()) {
                    self->abortTransfer("425 Can't open data connection.");
                    return;
                }
                self->onDataConnected();
            });
            return;
        }
        self->onDataConnected();
    });
}

void FtpSession::onDataConnected() {
    // Once connected, the data and passive timers are no longer needed. The listener closes too,
    // so each PASV serves one data connection.
    m_dataOpen = true;
    m_dataTimer.cancel();
    m_passiveTimer.cancel();
    asio::error_code ec;
    m_passive->close(ec);
    m_passive.reset();
    m_lastProgress = now();
    watchStall();
    switch (m_transfer) {
        case Transfer::Retrieve: sendFileChunk(); break;
        case Transfer::Store:
            if (!openPipe()) {
                abortTransfer("451 Requested action aborted: local error in processing.");
                break;
            }
            receiveChunk();
            break;
        case Transfer::List:
        case Transfer::NameList: sendListing(); break;
        case Transfer::None: break;
    }
}

void FtpSession::sendListing() {
    // An empty listing writes nothing and still ends with 226.
    asio::async_write(m_data, asio::buffer(m_listing), [self = shared_from_this()](const asio::error_code& e, std::size_t) {
        if (self->m_transfer == Transfer::None) return;
        if (e) self->abortTransfer("426 Connection closed; transfer aborted.");
        else self->finishTransfer("226 Transfer complete.", true);
    });
}

void FtpSession::watchStall() {
    // This works like watchIdle: m_lastProgress moves with every chunk, and a wait that ends early
    // sets itself again.
    m_stallTimer.expiresAt(m_lastProgress + m_context.stallTimeout);
    m_stallTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->m_closed || self->m_transfer == Transfer::None || !self->m_dataOpen) return;
        if (self->now() < self->m_lastProgress + self->m_context.stallTimeout) {
            self->watchStall();  // bytes moved meanwhile
            return;
        }
        self->abortTransfer("426 No data moved for " + secondsText(self->m_context.stallTimeout) +
                            " seconds; transfer aborted.");
    });
}

void FtpSession::sendFileChunk() {
    // The kernel copies file to socket (sendfile): no user-space buffer. A
    // bounded amount per turn keeps the strand free for ABOR and others.
    asio::error_code ec;
    // The socket is made non-blocking, so sendfile returns EAGAIN instead of holding the thread
    // when the socket buffer is full.
    m_data.native_non_blocking(true, ec);
    std::size_t sentThisTurn = 0;
    while (sentThisTurn < kSendPerTurn) {
        // This is a copy of m_offset, which sendfile advances; the descriptor's own file position
        // is not used.
        off_t offset = static_cast<off_t>(m_offset);
        // sendfile is asked for at most what is left of this turn's budget.
        const ssize_t n = ::sendfile(m_data.native_handle(), m_file.get(), &offset, kSendPerTurn - sentThisTurn);
        if (n > 0) {
            m_offset = static_cast<std::uint64_t>(offset);
            sentThisTurn += static_cast<std::size_t>(n);
            m_lastProgress = now();
            continue;
        }
        // Nothing is left to read: this is the end of the file, and the download is complete.
        if (n == 0) {
            finishTransfer("226 Transfer complete.", true);
            return;
        }
        if (errno == EINTR) continue;
        // The socket buffer is full, so the next turn starts when it can take more.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_data.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code& e) {
                if (self->m_transfer != Transfer::Retrieve) return;  // aborted meanwhile
                if (e) {
                    self->abortTransfer("426 Connection closed; transfer aborted.");
                    return;
                }
                self->sendFileChunk();
            });
            return;
        }
        abortTransfer(errno == EPIPE || errno == ECONNRESET ? "426 Connection closed; transfer aborted."
                                                              : "451 Requested action aborted: local error in processing.");
        return;
    }
    // The budget is spent. Posting lets other handlers on the strand, such as the next command,
    // run before the next turn.
    asio::post(m_control.get_executor(), [self = shared_from_this()] {
        if (self->m_transfer == Transfer::Retrieve) self->sendFileChunk();
    });
}

void FtpSession::receiveChunk() {
    // Socket to file through a pipe (splice): the kernel moves the bytes, no
    // user-space buffer. A bounded amount per turn keeps the strand free for
    // ABOR and others, as for downloads.
    asio::error_code ec;
    m_data.native_non_blocking(true, ec);
    std::size_t thisTurn = 0;
    while (thisTurn < kSendPerTurn) {
        // This moves up to a pipe's worth from the socket into the pipe. A result of 0 means the
        // client closed the data connection, which ends an upload.
        const ssize_t n = ::splice(m_data.native_handle(), nullptr, m_pipeIn.get(), nullptr, m_pipeSize,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0) {
            completeStore();
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_data.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& e) {
                    if (self->m_transfer != Transfer::Store) return;  // aborted meanwhile
                    if (e) {
                        self->abortTransfer("426 Connection closed; transfer aborted.");
                        return;
                    }
                    self->receiveChunk();
                });
                return;
            }
            abortTransfer("426 Connection closed; transfer aborted.");
            return;
        }
        // This is the size the file would reach, counting the restart prefix. Restart 1000, 5000
        // bytes received and 4096 more give 10096, which is checked before those bytes are
        // written.
        const std::uint64_t size = m_offset + m_transferred + static_cast<std::uint64_t>(n);
        const std::uint64_t limit = m_context.uploadLimit;
        // Going over the upload limit, or being refused by the ledger, aborts the upload and
        // removes its temporary file.
        if ((limit > 0 && size > limit) || !m_upload->grow(size)) {
            abortTransfer("552 Requested file action aborted. Exceeded storage allocation.");
            return;
        }
        m_lastProgress = now();
        // Everything the pipe holds goes to the file before the next read.
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            // With no offset, each splice writes at the file's current position, which stands
            // after any copied prefix.
            const ssize_t w = ::splice(m_pipeOut.get(), nullptr, m_file.get(), nullptr, left, SPLICE_F_MOVE);
            if (w < 0 && errno == EINTR) continue;
            // A splice that moves nothing counts as a failure, so the loop cannot spin.
            if (w <= 0) {
                abortTransfer("451 Requested action aborted: local error in processing.");
                return;
            }
            left -= static_cast<std::size_t>(w);
        }
        m_transferred += static_cast<std::uint64_t>(n);
        thisTurn += static_cast<std::size_t>(n);
    }
    asio::post(m_control.get_executor(), [self = shared_from_this()] {
        if (self->m_transfer == Transfer::Store) self->receiveChunk();
    });
}

void FtpSession::completeStore() {
    // The file is closed first, so a failed write-back is reported before the file takes its name.
    if (!m_file.close()) {
        abortTransfer("451 Requested action aborted: local error in processing.");
        return;
    }
    // Complete: only now does the file appear under its name, unless it
    // would replace another account's file or take its uploader beyond his quota.
    switch (m_upload->complete(m_tempPath)) {
        case RelayLedger::Outcome::Done:
            // Cleared so that neither a later abort nor the destructor unlinks this path.
            m_tempPath.clear();
            finishTransfer("226 Transfer complete.", true);
            return;
        case RelayLedger::Outcome::NotOwner:
            abortTransfer("550 Permission denied.");
            return;
        case RelayLedger::Outcome::OverQuota:
            abortTransfer("552 Requested file action aborted. Exceeded storage allocation.");
            return;
        case RelayLedger::Outcome::Failed: break;
    }
    abortTransfer("451 Requested action aborted: local error in processing.");
}

bool FtpSession::openPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // ends[0] is the read end and ends[1] the write end. Socket data goes into m_pipeIn and comes
    // out of m_pipeOut to the file.
    m_pipeOut.reset(ends[0]);
    m_pipeIn.reset(ends[1]);
    // A larger pipe moves more per system call; the system's limit may refuse it.
    ::fcntl(m_pipeIn.get(), F_SETPIPE_SZ, 1024 * 1024);
    const int size = ::fcntl(m_pipeIn.get(), F_GETPIPE_SZ);
    // This is the pipe size the system granted. When even the query fails, 64 KiB is assumed.
    m_pipeSize = size > 0 ? static_cast<std::size_t>(size) : 64 * 1024;
    return true;
}

void FtpSession::closeData() {
    asio::error_code ec;
    // Called at both ends of a transfer and by shutdown(). Each step checks or resets its own
    // state, so it may run again after a transfer has already ended.
    m_dataTimer.cancel();
    m_passiveTimer.cancel();
    m_stallTimer.cancel();
    if (m_data.is_open()) {
        m_data.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        m_data.close(ec);
    }
    if (m_passive) m_passive->close(ec);
    m_passive.reset();
    m_dataOpen = false;
    m_file.reset();
    m_pipeIn.reset();
    m_pipeOut.reset();
}

void FtpSession::finishTransfer(const std::string& replyText, bool /*success*/) {
    // The data connection and listener close before the reply, and setting m_lastCommand restarts
    // the idle time from the transfer's end.
    closeData();
    m_upload.reset();
    m_transfer = Transfer::None;
    m_lastCommand = now();
    reply(replyText);
    watchIdle();
}

void FtpSession::abortTransfer(const std::string& replyText) {
    closeData();
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());  // never leave a partial upload behind
    m_tempPath.clear();
    m_upload.reset();
    m_transfer = Transfer::None;
    m_lastCommand = now();
    reply(replyText);
    watchIdle();
}

void FtpSession::shutdown() {
    // Several handlers may end the connection; only the first call does anything.
    if (m_closed) return;
    // A running transfer is ended first, so a partial upload's temporary file is removed.
    if (m_transfer != Transfer::None) abortTransfer("426 Connection closed; transfer aborted.");
    m_closed = true;
    closeData();
    m_signInTimer.cancel();
    m_idleTimer.cancel();
    asio::error_code ec;
    // Closing the control socket ends its pending read and write. Their handlers come back to
    // shutdown(), which then returns at once.
    m_control.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_control.close(ec);
}

}  // namespace kiv::server
