#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/core/RelayFolder.h"

namespace kiv::server {

class DbExecutor;

// What an FTP connection needs from the server.
struct FtpContext {
    DbExecutor* db = nullptr;
    std::string home;
    std::string configuredFolder;  // "tempDic"
    std::uint64_t uploadLimit = 0;  // bytes; 0 = no limit
    std::chrono::milliseconds dataTimeout{30000};
    std::chrono::milliseconds loginDelay{1000};
    std::function<void(const std::string&)> diagnostic;
};

// One FTP control connection: passive binary transfers into and out of the
// relay folder, for the users of the directory. Everything runs on the
// connection's strand; file data moves in fixed-size chunks.
class FtpSession : public std::enable_shared_from_this<FtpSession> {
public:
    FtpSession(asio::ip::tcp::socket socket, const FtpContext& context);
    void start();
    // Ends the connection and any transfer (from any thread).
    void close();

private:
    enum class Transfer { None, Retrieve, Store, List, NameList };

    void readLine();
    void onLine(std::string line);
    void reply(const std::string& text);
    void flush();
    void login(const std::string& password);
    void openPassive(bool extended);
    void startTransfer(Transfer kind, const std::string& argument);
    void acceptData();
    void onDataConnected();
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
    RelayFolder m_folder;
    asio::streambuf m_input{8192};
    std::deque<std::string> m_replies;
    bool m_writing = false;
    bool m_closed = false;
    bool m_quitting = false;

    std::string m_user;
    std::string m_account;  // set once logged in
    std::uint64_t m_restart = 0;

    std::optional<asio::ip::tcp::acceptor> m_passive;
    asio::ip::tcp::socket m_data;
    asio::steady_timer m_dataTimer;
    Transfer m_transfer = Transfer::None;
    bool m_dataOpen = false;
    int m_fd = -1;
    std::string m_finalPath;  // Store: where the file goes when complete
    std::string m_tempPath;   // Store: where it is written meanwhile
    std::uint64_t m_offset = 0;
    std::uint64_t m_transferred = 0;
    std::string m_listing;
    int m_pipe[2] = {-1, -1};  // Store: socket to pipe to file
    std::size_t m_pipeSize = 0;
};

}  // namespace kiv::server
