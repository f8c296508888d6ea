#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "client/core/ConversationInfo.h"
#include "client/core/WindowHandles.h"
#include "client/ui/ArrivalAlert.h"
#include "common/Translations.h"

class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace kiv::client {

class Calls;
class ChatWindow;
class ClientSettings;
class Conversations;
class Directory;
class EmoticonPicker;
class ImageList;
class Prompter;
class SoundEffects;
class VideoView;
class WindowRegistry;
struct SessionState;

// What a conversation window's toolbar and member list open elsewhere:
// the windows of transfers, calls, screen shots, history and details, and
// the user selection of an invitation.
class ConversationTools {
  public:
    virtual ~ConversationTools() = default;
    virtual void sendFile(ChatWindow& window) = 0;
    virtual void startTalking(ChatWindow& window) = 0;
    virtual void startCamera(ChatWindow& window) = 0;
    virtual void captureScreen(ChatWindow& window) = 0;
    virtual void showHistory(const QString& userId) = 0;
    virtual void showUserDetails(const QString& userId) = 0;
    // The users ticked in the user selection dialog, never offering
    // `notOffered` or the user; nullopt when it was cancelled.
    virtual std::optional<QStringList> selectUsers(const QStringList& notOffered) = 0;
};

// A conversation window: one-to-one, multi-person or broadcast (which one
// follows from its ConversationInfo). The read-only pane shows the
// conversation; the send box takes the next message, whose font, size,
// colour and style apply to all of it; Send (or Enter, or Ctrl+Enter, as
// the user chose) hands it to Conversations. A side panel lists the
// participants with their presence.
//
// The window registers itself in the WindowRegistry when made and
// unregisters when it closes; closing frees it. GUI thread only.
class ChatWindow : public QWidget, public ConversationHandle {
    Q_OBJECT
  public:
    struct Services {
        Conversations& conversations;
        WindowRegistry& windows;
        const Directory& directory;
        const SessionState& session;
        ClientSettings& settings;
        SoundEffects& sounds;
        const common::Translations& texts;
        const ImageList& images;
        Prompter& prompter;
        ConversationTools& tools;
        Calls& calls;
    };
    static constexpr int kMaxCharacters = 1024;  // an emoticon counts as one
    static constexpr int kSidePanelWidth = 168;
    static const QStringList kFontSizes;

    ChatWindow(Services services, ConversationInfo info);
    ~ChatWindow() override;

    // ConversationHandle
    const ConversationInfo& info() const override { return m_info; }
    CallSlot& call() override { return m_call; }
    const CallSlot& call() const override { return m_call; }
    bool isVisibleWindow() const override { return isVisible(); }
    void showAndActivate() override;
    void setSignedIn(bool signedIn) override;
    void userStateChanged(const User& user) override;
    void appendLine(const QString& text, const MessageFormat& format) override;
    void messageArrived() override;
    void dispose() override;

    // Sets the members (the participants other than the user), rebuilds
    // the member list and the title.
    void setMembers(const QStringList& members);
    // The format the send box applies to the whole message.
    MessageFormat sendFormat() const;
    // Sends the send box's message (the Send button).
    void send();
    // Adds more users to the conversation (the Invite button).
    void invite();
    // Opens the emoticon picker below its button.
    void openEmoticonPicker();
    // One tick of the message notification (its timer calls it every 100 ms).
    void notifyTick() { m_alert.tick(); }
    bool isNotifying() const { return m_alert.isActive(); }
    // The side panel's page, with the window width that goes with it.
    void showSidePage(SidePanelMode mode) override;
    std::optional<SidePanelMode> sidePage() const override { return m_sidePage; }
    void setSidePageMode(SidePanelMode mode) override { m_sidePage = mode; }
    std::optional<SidePanelMode> shownSidePage() const override;
    void showInvitation(const QString& text) override;
    void setCallVolumes(std::optional<int> microphone, std::optional<int> speaker) override;
    void setVideoShown(bool shown) override;
    void showPreview(const media::VideoFrame& frame) override;
    void showPicture(const media::VideoFrame& frame) override;
    void setPictureSize(int width, int height) override;

    // The components, by their names.
    QTextEdit* conversationPane;
    QTextEdit* sendBox;
    QPushButton* sendButton;
    QComboBox* fontBox;
    QComboBox* sizeBox;
    QComboBox* colorBox;
    QToolButton* boldButton;
    QToolButton* italicButton;
    QToolButton* underlineButton;
    QToolButton* emoticonButton;
    QWidget* toolPanel;  // invite, file, voice, video, screen shot, history
    QToolButton* inviteButton;
    QToolButton* sendFileButton;
    QToolButton* talkButton;
    QToolButton* cameraButton;
    QToolButton* screenshotButton;
    QToolButton* historyButton;
    QToolButton* sidePanelButton;  // shows and hides the side panel
    QWidget* sidePanel;
    QStackedWidget* sidePages;  // 0 members; 1..3 the calls' pages
    QLabel* memberLabel;
    QTreeWidget* memberTree;
    // The invitation page.
    QLabel* askLabel;
    QPushButton* acceptButton;
    QPushButton* declineButton;
    // The voice call page: microphone and speaker volume (0..65535), Stop.
    QSlider* micSlider;
    QSlider* speakerSlider;
    QPushButton* stopButton;
    // The video call page: the peer's picture over its still image, the
    // own camera's preview over its still image, the two volumes, Stop.
    VideoView* videoDisplay;  // the peer's pictures
    VideoView* videoPreview;  // the own camera's
    QSlider* videoMicSlider;
    QSlider* videoSpeakerSlider;
    QPushButton* videoStopButton;
    EmoticonPicker* picker() const { return m_picker; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString text(common::TextKey key) const;
    // Makes the window's parts in the order below, top to bottom and left
    // to right, and lays them out.
    void build();
    // The toolbar with the side panel's button, as the top row.
    QLayout* buildToolbar();
    // The conversation, the send format's row, the send box with Send.
    void buildConversationPane(QWidget* main, QVBoxLayout* column);
    void buildFormatBar(QWidget* main, QVBoxLayout* column);
    void buildInputArea(QWidget* main, QVBoxLayout* column);
    // The side panel with its four pages.
    void buildSidePanel();
    QWidget* buildMemberPage();
    void applySendFormat();
    void limitSendBox(int position, int added);
    void updateSendButton();
    void fillMemberTree();
    void showMemberMenu(const QPoint& at);
    void unregister();
    // Tells the call service the window goes (once).
    void detachCall();
    QWidget* buildInvitePage();
    QWidget* buildVoicePage();
    QWidget* buildVideoPage();

    Services m_s;
    ConversationInfo m_info;
    CallSlot m_call;
    ArrivalAlert m_alert;
    QTimer m_toolTimer;
    bool m_shownOnce = false;
    bool m_registered = false;
    bool m_callDetached = false;
    bool m_trimming = false;
    std::optional<SidePanelMode> m_sidePage;  // none until the first page is asked for
    EmoticonPicker* m_picker = nullptr;
};

// The emoticon picker: 60 faces in five rows of twelve. A click puts the
// face into the send box at its caret and closes the picker; so does a
// click anywhere else.
class EmoticonPicker : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kColumns = 12;
    static constexpr int kRows = 5;
    explicit EmoticonPicker(QTextEdit& target, QWidget* parent = nullptr);
    // Inserts face `code` into the target and closes.
    void choose(int code);
    QList<QToolButton*> buttons;

  private:
    QTextEdit& m_target;
};

}  // namespace kiv::client
