#pragma once

#include <sys/stat.h>

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/UniqueFd.h"
#include "server/core/DeadlineTimer.h"
#include "server/core/RelayFolder.h"
#include "server/core/RelayLedger.h"

namespace kiv::server {

class DbExecutor;
class SignInThrottle;

// What an FTP connection needs from the server.
struct FtpContext {
    DbExecutor* db = nullptr;
    SignInThrottle* throttle = nullptr;  // shared with the chat port; may be null
    std::string home;
    std::string configuredFolder;  // "tempDic"
    std::uint64_t uploadLimit = 0;  // bytes; 0 = no limit
    std::uint64_t accountQuota = 0;  // relay disk per account, bytes; 0 = no limit
    std::chrono::milliseconds dataTimeout{30000};
    std::chrono::milliseconds loginDelay{1000};
    std::chrono::milliseconds idleTimeout{300000};     // a control connection with no command
    std::chrono::milliseconds passiveTimeout{30000};   // a passive listener nobody connects to
    std::chrono::milliseconds stallTimeout{60000};     // a transfer that moves no byte
    std::size_t maxPerAddress = 0;  // control connections open from one address; 0 = no limit
    TimeoutClock clock;  // what the time-outs above and the sign-in delay are measured by
    // Failed sign-ins and problems nobody asked about (standard error when
    // headless); called from network and database threads. May be empty.
    std::function<void(const std::string&)> diagnostic;
};

// One FTP control connection: passive binary transfers into and out of the
// relay folder, for the users of the directory. Everything runs on the
// connection's strand; file data moves in fixed-size chunks.
//
// Against a client that does not play along: every sign-in attempt is
// answered loginDelay after it arrived, right or wrong, and attempts refused
// by the throttle look the same; a connection with no command for
// idleTimeout is closed with 421; a passive listener nobody connects to goes
// after passiveTimeout; a transfer that moves no byte for stallTimeout is
// aborted with 426 (an upload's temporary file goes with it); files are
// stored under GUID names only, belong to their uploader, and count against
// his quota (RelayLedger); commands are not read while replies pile up
// unread.
class FtpSession : public std::enable_shared_from_this<FtpSession> {
public:
    FtpSession(asio::ip::tcp::socket socket, const FtpContext& context, std::shared_ptr<RelayLedger> ledger);
    ~FtpSession();
    void start();
    // Instead of start(): answers `replyText` (a 421) and closes, serving nothing.
    void refuse(const std::string& replyText);
    const std::string& peerAddress() const { return m_peerAddress; }
    // Ends the connection and any transfer (from any thread).
    void close();

private:
    enum class Transfer { None, Retrieve, Store, List, NameList };
    using Clock = std::chrono::steady_clock;
    Clock::time_point now() const { return m_context.clock.now(); }

    void readLine();
    void readNext();  // the next command, unless too many replies wait to go out
    void onLine(std::string line);

    // What a command handler wants next: the next command read at once, or
    // reading left to what the handler started (a sign-in, the last reply).
    enum class Then { ReadNext, Wait };
    struct Verb {
        const char* name;  // upper case
        bool needsSignIn;
        Then (FtpSession::*handle)(const std::string& argument);
    };
    static const Verb kVerbs[];

    Then onUser(const std::string& arg);
    Then onPass(const std::string& arg);
    Then onQuit(const std::string& arg);
    Then onSyst(const std::string& arg);
    Then onFeat(const std::string& arg);
    Then onOpts(const std::string& arg);
    Then onNoop(const std::string& arg);
    Then onActiveMode(const std::string& arg);  // PORT and EPRT: not served
    Then onAbor(const std::string& arg);
    Then onType(const std::string& arg);
    Then onMode(const std::string& arg);
    Then onStru(const std::string& arg);
    Then onPwd(const std::string& arg);
    Then onCwd(const std::string& arg);
    Then onCdup(const std::string& arg);
    Then onPasv(const std::string& arg);
    Then onEpsv(const std::string& arg);
    Then onSize(const std::string& arg);
    Then onMdtm(const std::string& arg);
    Then onRest(const std::string& arg);
    Then onRetr(const std::string& arg);
    Then onStor(const std::string& arg);
    Then onList(const std::string& arg);
    Then onNlst(const std::string& arg);
    // The status of the stored file `argument` names, when there is one.
    std::optional<struct stat> storedFile(const std::string& argument) const;
    void reply(const std::string& text);
    void flush();
    void login(const std::string& password);
    void answerSignIn(std::optional<std::string> account);
    void watchIdle();
    void closeAfter(const std::string& replyText);  // the last reply; then the connection ends
    void openPassive(bool extended);
    void onPassiveTimer();
    void startTransfer(Transfer kind, const std::string& argument);
    // The three kinds of transfer: each prepares its own and answers when it
    // cannot start (then returns false).
    void prepareListing(Transfer kind, const std::string& argument);
    bool openForRetrieve(const std::string& argument, const std::string& name, std::uint64_t restart);
    bool openForStore(const std::string& argument, const std::string& name, std::uint64_t restart);
    void acceptData();
    void onDataConnected();
    void watchStall();
    void sendListing();
    void sendFileChunk();
    void receiveChunk();
    void completeStore();  // the upload has ended: the file takes its name
    bool openPipe();
    void finishTransfer(const std::string& replyText, bool success);
    void abortTransfer(const std::string& replyText);
    void closeData();
    void shutdown();

    asio::ip::tcp::socket m_control;
    const FtpContext m_context;
    const std::shared_ptr<RelayLedger> m_ledger;
    RelayFolder m_folder;
    std::string m_peerAddress;  // the client's address, for the throttle and the log
    asio::streambuf m_input{8192};
    std::deque<std::string> m_replies;
    bool m_writing = false;
    bool m_closed = false;
    bool m_quitting = false;
    bool m_readDeferred = false;  // a command waits to be read until replies went out

    std::string m_user;
    std::string m_account;  // the directory's sign-in name, set once logged in
    std::uint64_t m_restart = 0;
    bool m_signingIn = false;
    Clock::time_point m_signInDeadline{};
    DeadlineTimer m_signInTimer;

    Clock::time_point m_lastCommand{};  // or the end of the last transfer or sign-in
    bool m_idleWatched = false;
    DeadlineTimer m_idleTimer;

    std::optional<asio::ip::tcp::acceptor> m_passive;
    Clock::time_point m_passiveDeadline{};
    DeadlineTimer m_passiveTimer;
    asio::ip::tcp::socket m_data;
    DeadlineTimer m_dataTimer;
    Clock::time_point m_lastProgress{};  // the last byte the transfer moved
    DeadlineTimer m_stallTimer;
    Transfer m_transfer = Transfer::None;
    bool m_dataOpen = false;
    common::UniqueFd m_file;  // Retrieve: read from; Store: the temporary file written
    std::string m_finalPath;  // Store: where the file goes when complete
    std::string m_tempPath;   // Store: where it is written meanwhile
    std::unique_ptr<RelayLedger::Upload> m_upload;  // Store: its owner and size
    std::uint64_t m_offset = 0;
    std::uint64_t m_transferred = 0;
    std::string m_listing;
    common::UniqueFd m_pipeIn, m_pipeOut;  // Store: socket to pipe to file
    std::size_t m_pipeSize = 0;
};

}  // namespace kiv::server
