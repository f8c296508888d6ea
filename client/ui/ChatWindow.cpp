/*
 * A top-level chat window: a toolbar across the top, then a read-only conversation pane, a format
 * bar and an input box on the left, and on the right a side panel whose stacked pages hold the
 * member list, a call invitation, and voice and video call controls. Button and slider actions are
 * forwarded to the services in m_s, such as tools, calls and conversations, while the window keeps
 * the conversation's info and members. The window registers with m_s.windows on construction.
 * Flags make unregistering and detaching from the call happen once, whichever of close, dispose or
 * destruction comes first. EmoticonPicker is a popup grid that inserts a chosen emoticon into the
 * send box.
 */
#include "client/ui/ChatWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "client/core/Calls.h"
#include "client/core/ClientSettings.h"
#include "client/core/Conversations.h"
#include "client/core/Directory.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/SessionState.h"
#include "client/core/SoundPlayer.h"
#include "client/core/WindowRegistry.h"
#include "client/ui/Artwork.h"
#include "client/ui/ImageList.h"
#include "client/ui/MessageColors.h"
#include "client/ui/MessageText.h"
#include "client/ui/Prompter.h"
#include "client/ui/VideoView.h"
#include "client/ui/VolumeSlider.h"
#include "common/EmoticonScanner.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// The side panel's pages, in their order on the panel.
constexpr SidePanelMode kSidePages[] = {SidePanelMode::MemberList, SidePanelMode::Invitation,
                                        SidePanelMode::VoiceCall, SidePanelMode::VideoCall};

// Returns the mode's position in kSidePages, which matches the order buildSidePanel adds the
// pages. A mode not in the array gives 4, the array's size.
int sidePageIndex(SidePanelMode mode) {
    const auto* at = std::find(std::begin(kSidePages), std::end(kSidePages), mode);
    return static_cast<int>(at - std::begin(kSidePages));
}

// The two widths below are what showSidePage resizes to; kMinimumMainWidth is kept for the left
// column beside the side panel.
constexpr int kToolDelay = 300;  // ms before the toolbar answers
constexpr int kMemberListWidth = 540;
constexpr int kCallPageWidth = 548;
constexpr int kMinimumMainWidth = 380;
// Item data role under which fillMemberTree stores each user's id and showMemberMenu reads it
// back.
constexpr int kUserIdRole = Qt::UserRole;

// Creates an auto-raised, parented button, so its parent widget owns and frees it.
QToolButton* toolButton(const QString& caption, QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setObjectName(name);
    b->setAutoRaise(true);
    return b;
}

// The 14x14 swatch is filled with the colour, then given a gray border at 0..13, which keeps the
// border inside the pixmap.
QIcon colorSwatch(const QColor& color) {
    QPixmap p(14, 14);
    p.fill(color);
    QPainter painter(&p);
    painter.setPen(Qt::gray);
    painter.drawRect(0, 0, 13, 13);
    return QIcon(p);
}

// A size of zero or less, for example from a non-numeric size text, falls back to 8 pt. The colour
// is resolved against the palette by toQColor.
QTextCharFormat charFormatOf(const MessageFormat& f, const QPalette& palette) {
    QTextCharFormat c;
    c.setFontFamilies({f.fontName});
    c.setFontPointSize(f.fontSize > 0 ? f.fontSize : 8);
    c.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    c.setFontItalic(f.italic);
    c.setFontUnderline(f.underline);
    c.setForeground(toQColor(f.color, palette));
    return c;
}

}  // namespace

// Offered font sizes kept as text; sendFormat turns the chosen one into a number with toInt.
const QStringList ChatWindow::kFontSizes = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22"};

// The alert's sound callback reads kMessageSound for the own id at every alert, so a changed
// setting takes effect at the next one.
ChatWindow::ChatWindow(Services services, ConversationInfo info)
    : QWidget(nullptr, Qt::Window),
      m_s(services),
      m_info(std::move(info)),
      m_alert(*this, m_s.sounds,
              [this] { return m_s.settings.flagOrDefault(settings::kMessageSound, m_s.session.ownId); }) {
    // Closing the window frees it, which is why closeEvent itself unregisters and detaches the
    // call.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("ChatWindow");
    build();
    // setMembers fills memberTree, so it must run after build() has created the tree.
    setMembers(m_info.members);
    // The toolbar answers only a moment after the window appears, so a
    // double click that opened it does not press a button.
    toolPanel->setEnabled(false);
    m_toolTimer.setSingleShot(true);
    connect(&m_toolTimer, &QTimer::timeout, this, [this] { toolPanel->setEnabled(true); });
    m_toolTimer.start(kToolDelay);
    // Signed out, the box takes no typing and the button stays off until setSignedIn(true).
    if (!m_s.session.signedIn) {
        sendBox->setReadOnly(true);
        sendButton->setEnabled(false);
    }
    m_s.windows.add(this);
    m_registered = true;
}

// Both calls do nothing if closeEvent or dispose already ran them.
ChatWindow::~ChatWindow() {
    unregister();
    detachCall();
}

QString ChatWindow::text(common::TextKey key) const {
    return QString::fromStdString(m_s.texts.text(key));
}

// buildToolbar runs before the broadcast check below, because toolPanel has to exist before it can
// be hidden.
void ChatWindow::build() {
    // The toolbar runs across the top; below it the conversation on the
    // left and the side panel on the right.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(3);
    auto* outer = new QHBoxLayout;
    outer->setSpacing(4);

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    page->addLayout(buildToolbar());
    page->addLayout(outer, 1);
    // A broadcast offers no invitation, files, calls, screen shots or history.
    if (m_info.kind() == ConversationKind::Broadcast) toolPanel->hide();

    buildConversationPane(main, column);
    buildFormatBar(main, column);
    buildInputArea(main, column);
    buildSidePanel();

    outer->addWidget(main, 1);
    outer->addWidget(sidePanel);
    // The minimum width is the side panel plus the main column. The side panel button lowers it
    // when the panel is hidden.
    setMinimumWidth(kSidePanelWidth + kMinimumMainWidth);
    resize(kMemberListWidth, 440);
}

QLayout* ChatWindow::buildToolbar() {
    toolPanel = new QWidget(this);
    toolPanel->setObjectName("toolPanel");
    auto* tools = new QHBoxLayout(toolPanel);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(2);
    inviteButton = toolButton("Invite", toolPanel, "inviteButton");
    sendFileButton = toolButton("Send a File", toolPanel, "sendFileButton");
    talkButton = toolButton("Start Talking", toolPanel, "talkButton");
    cameraButton = toolButton("Start Camera", toolPanel, "cameraButton");
    screenshotButton = toolButton("Screenshot", toolPanel, "screenshotButton");
    historyButton = toolButton("History", toolPanel, "historyButton");
    for (QToolButton* b :
         {inviteButton, sendFileButton, talkButton, cameraButton, screenshotButton, historyButton})
        tools->addWidget(b);
    tools->addStretch();
    connect(inviteButton, &QToolButton::clicked, this, &ChatWindow::invite);
    connect(sendFileButton, &QToolButton::clicked, this, [this] { m_s.tools.sendFile(*this); });
    connect(talkButton, &QToolButton::clicked, this, [this] { m_s.tools.startTalking(*this); });
    connect(cameraButton, &QToolButton::clicked, this, [this] { m_s.tools.startCamera(*this); });
    connect(screenshotButton, &QToolButton::clicked, this, [this] { m_s.tools.captureScreen(*this); });
    connect(historyButton, &QToolButton::clicked, this, [this] { m_s.tools.showHistory(m_info.peerId); });

    // Toggles the side panel. The arrow points right while the panel shows, and the minimum width
    // drops to kMinimumMainWidth when it is hidden.
    sidePanelButton = new QToolButton(this);
    sidePanelButton->setObjectName("sidePanelButton");
    sidePanelButton->setArrowType(Qt::RightArrow);
    sidePanelButton->setAutoRaise(true);
    connect(sidePanelButton, &QToolButton::clicked, this, [this] {
        sidePanel->setVisible(!sidePanel->isVisible());
        sidePanelButton->setArrowType(sidePanel->isVisible() ? Qt::RightArrow : Qt::LeftArrow);
        const int least = (sidePanel->isVisible() ? kSidePanelWidth : 0) + kMinimumMainWidth;
        setMinimumWidth(least);
    });
    auto* top = new QHBoxLayout;
    top->addWidget(toolPanel, 1);
    top->addWidget(sidePanelButton, 0, Qt::AlignRight);
    return top;
}

void ChatWindow::buildConversationPane(QWidget* main, QVBoxLayout* column) {
    conversationPane = new QTextEdit(main);
    conversationPane->setObjectName("conversationPane");
    conversationPane->setReadOnly(true);
    conversationPane->setUndoRedoEnabled(false);
    conversationPane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(conversationPane, 3);
}

void ChatWindow::buildFormatBar(QWidget* main, QVBoxLayout* column) {
    // Default font and size come from the text table, as strings.
    const QString defaultFont = text(keys::kFont);
    const QString defaultSize = text(keys::kFontsize);
    auto* format = new QHBoxLayout;
    format->setSpacing(2);
    fontBox = new QComboBox(main);
    fontBox->setObjectName("fontBox");
    // The default font is offered even where it is not installed: the text
    // is then drawn with a substitute, and the records still name it.
    QStringList families = QFontDatabase::families();
    if (!families.contains(defaultFont)) families << defaultFont;
    // Sorted ignoring letter case, so an added default font lands among the installed ones in
    // alphabetical order.
    std::sort(families.begin(), families.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    fontBox->addItems(families);
    fontBox->setCurrentText(defaultFont);
    fontBox->setMaximumWidth(160);
    sizeBox = new QComboBox(main);
    sizeBox->setObjectName("sizeBox");
    sizeBox->addItems(kFontSizes);
    sizeBox->setCurrentText(defaultSize);
    // Each style button shows its letter in its own style: bold B, italic I, underlined U.
    boldButton = toolButton("B", main, "boldButton");
    italicButton = toolButton("I", main, "italicButton");
    underlineButton = toolButton("U", main, "underlineButton");
    QFont f = boldButton->font();
    f.setBold(true);
    boldButton->setFont(f);
    f = italicButton->font();
    f.setItalic(true);
    italicButton->setFont(f);
    f = underlineButton->font();
    f.setUnderline(true);
    underlineButton->setFont(f);
    for (QToolButton* b : {boldButton, italicButton, underlineButton}) {
        // Toggling any style button reapplies the whole send format to the send box.
        b->setCheckable(true);
        connect(b, &QToolButton::toggled, this, &ChatWindow::applySendFormat);
    }
    colorBox = new QComboBox(main);
    colorBox->setObjectName("colorBox");
    for (const NamedColor& c : offeredColors())
        colorBox->addItem(colorSwatch(toQColor(c.value, palette())), c.name.mid(2),
                          QVariant::fromValue(c.value));
    emoticonButton = new QToolButton(main);
    emoticonButton->setObjectName("emoticonButton");
    emoticonButton->setIcon(QIcon(QPixmap::fromImage(artwork::emoticon(0))));
    emoticonButton->setAutoRaise(true);
    connect(emoticonButton, &QToolButton::clicked, this, &ChatWindow::openEmoticonPicker);
    format->addWidget(fontBox);
    format->addWidget(sizeBox);
    format->addWidget(boldButton);
    format->addWidget(italicButton);
    format->addWidget(underlineButton);
    format->addWidget(colorBox);
    format->addWidget(emoticonButton);
    format->addStretch();
    column->addLayout(format);
    // These are connected only after the boxes are filled and set, because applySendFormat uses
    // sendBox, which buildInputArea has not yet created.
    connect(fontBox, &QComboBox::currentTextChanged, this, &ChatWindow::applySendFormat);
    connect(sizeBox, &QComboBox::currentTextChanged, this, &ChatWindow::applySendFormat);
    connect(colorBox, &QComboBox::currentIndexChanged, this, &ChatWindow::applySendFormat);
}

void ChatWindow::buildInputArea(QWidget* main, QVBoxLayout* column) {
    sendBox = new QTextEdit(main);
    sendBox->setObjectName("sendBox");
    // eventFilter takes Return and Enter in this box to decide between sending and starting a new
    // line.
    sendBox->installEventFilter(this);
    column->addWidget(sendBox, 1);
    // contentsChange reports the position, the characters removed and the characters added; only
    // the position and the added count are needed to trim.
    connect(sendBox->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { limitSendBox(position, added); });
    connect(sendBox, &QTextEdit::textChanged, this, &ChatWindow::updateSendButton);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    sendButton = new QPushButton("Send", main);
    sendButton->setObjectName("sendButton");
    // The button starts disabled and is enabled by updateSendButton once there is text and the
    // session is signed in.
    sendButton->setEnabled(false);
    bottom->addWidget(sendButton);
    column->addLayout(bottom);
    connect(sendButton, &QPushButton::clicked, this, &ChatWindow::send);
}

void ChatWindow::buildSidePanel() {
    sidePanel = new QWidget(this);
    sidePanel->setObjectName("sidePanel");
    sidePanel->setFixedWidth(kSidePanelWidth);
    auto* side = new QVBoxLayout(sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    sidePages = new QStackedWidget(sidePanel);
    sidePages->setObjectName("sidePages");
    // Pages are added in the order of kSidePages, on which sidePageIndex and shownSidePage depend.
    sidePages->addWidget(buildMemberPage());
    // The invitation, voice and video pages of calls.
    sidePages->addWidget(buildInvitePage());
    sidePages->addWidget(buildVoicePage());
    sidePages->addWidget(buildVideoPage());
    side->addWidget(sidePages);
}

QWidget* ChatWindow::buildMemberPage() {
    // The member list is written in the conversation's default font.
    const QString defaultFont = text(keys::kFont);
    const QString defaultSize = text(keys::kFontsize);
    auto* members = new QWidget(sidePages);
    auto* memberColumn = new QVBoxLayout(members);
    memberColumn->setContentsMargins(0, 0, 0, 0);
    memberLabel = new QLabel(members);
    memberLabel->setObjectName("memberLabel");
    memberLabel->setTextFormat(Qt::PlainText);
    memberTree = new QTreeWidget(members);
    memberTree->setObjectName("memberTree");
    memberTree->setHeaderHidden(true);
    memberTree->setRootIsDecorated(false);
    memberTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Right clicks are routed to showMemberMenu instead of the default menu.
    memberTree->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont treeFont = memberTree->font();
    treeFont.setFamily(defaultFont);
    // A size text that is not a positive number falls back to 8 pt, as in charFormatOf.
    treeFont.setPointSize(defaultSize.toInt() > 0 ? defaultSize.toInt() : 8);
    memberTree->setFont(treeFont);
    connect(memberTree, &QTreeWidget::customContextMenuRequested, this, &ChatWindow::showMemberMenu);
    memberColumn->addWidget(memberLabel);
    memberColumn->addWidget(memberTree);
    return members;
}

// Sets the title from the listing. For a one-to-one talk, the peer name is only replaced when the
// listing found one.
void ChatWindow::setMembers(const QStringList& members) {
    m_info.members = members;
    const MemberListing listing = listMembers(m_info, m_s.session.ownId, m_s.directory, m_s.texts);
    setWindowTitle(listing.title);
    if (m_info.kind() == ConversationKind::OneToOne && !listing.peerName.isEmpty())
        m_info.peerName = listing.peerName;
    fillMemberTree();
}

void ChatWindow::fillMemberTree() {
    // The listing is computed again here, so userStateChanged can refresh the tree without going
    // through setMembers.
    const MemberListing listing = listMembers(m_info, m_s.session.ownId, m_s.directory, m_s.texts);
    std::vector<const User*> users = listing.users;
    // Online first, then by caption, letter case ignored.
    std::stable_sort(users.begin(), users.end(), [](const User* a, const User* b) {
        if (a->isOnline != b->isOnline) return a->isOnline;
        return Directory::userCaption(*a).compare(Directory::userCaption(*b), Qt::CaseInsensitive) < 0;
    });
    memberTree->clear();
    int online = 0;
    // A user counts as female when their gender field equals the kGender text.
    const QString female = text(keys::kGender);
    for (const User* u : users) {
        auto* item = new QTreeWidgetItem(memberTree, QStringList{Directory::userCaption(*u)});
        item->setData(0, kUserIdRole, u->id);
        int image = userImageIndex(u->presence, u->gender == female);
        // When userImageIndex gives no picture (negative), the user's own imageIndex is used.
        if (image < 0) image = u->imageIndex;
        item->setIcon(0, m_s.images.icon(image));
        if (u->isOnline) ++online;
    }
    // For example, 3 online members out of 5 give the kCyry text followed by "(3/5)".
    memberLabel->setText(text(keys::kCyry) + "(" + QString::number(online) + "/" +
                         QString::number(users.size()) + ")");
}

void ChatWindow::userStateChanged(const User& user) {
    // The own id is compared ignoring case, but members.contains uses QStringList's default
    // case-sensitive match.
    const bool concerned =
        user.id.compare(m_s.session.ownId, Qt::CaseInsensitive) == 0 || m_info.members.contains(user.id);
    if (concerned) fillMemberTree();
}

void ChatWindow::showMemberMenu(const QPoint& at) {
    // A right click on empty space shows no menu. A click on an item first selects it.
    QTreeWidgetItem* item = memberTree->itemAt(at);
    if (!item) return;
    memberTree->setCurrentItem(item);
    const QString id = item->data(0, kUserIdRole).toString();
    QMenu menu(this);
    menu.addAction("Show User Details", this, [this, id] { m_s.tools.showUserDetails(id); });
    // The position is in viewport coordinates, so it is mapped from the viewport to global for
    // exec.
    menu.exec(memberTree->viewport()->mapToGlobal(at));
}

MessageFormat ChatWindow::sendFormat() const {
    MessageFormat f;
    f.fontName = fontBox->currentText();
    f.fontSize = sizeBox->currentText().toInt();
    // With no colour selected, the format falls back to kBlack. A non-numeric size gives 0, which
    // charFormatOf turns into 8 pt.
    f.color = colorBox->currentIndex() >= 0 ? colorBox->currentData().value<common::ColorValue>() : kBlack;
    f.bold = boldButton->isChecked();
    f.italic = italicButton->isChecked();
    f.underline = underlineButton->isChecked();
    return f;
}

// Merges the format into all existing text and into the current char format, so new typing uses it
// too. The default font is also set for text that has no format. This is called on first show,
// after each send and on every change to a format control.
void ChatWindow::applySendFormat() {
    // One format for the whole message: the box's text takes it at once.
    const QTextCharFormat format = charFormatOf(sendFormat(), palette());
    QTextCursor all(sendBox->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    sendBox->mergeCurrentCharFormat(format);
    QFont font(sendFormat().fontName);
    font.setPointSize(sendFormat().fontSize);
    sendBox->document()->setDefaultFont(font);
}

// The guard stops the removal below from trimming again through its own contentsChange.
void ChatWindow::limitSendBox(int position, int added) {
    // At most kMaxCharacters characters (a picture is one): what goes beyond
    // is cut from the end of what was just typed or pasted.
    if (m_trimming || added <= 0) return;
    // characterCount includes the document's closing paragraph separator, hence the -1.
    const int length = sendBox->document()->characterCount() - 1;
    const int excess = length - kMaxCharacters;
    if (excess <= 0) return;
    m_trimming = true;
    const int end = position + added;
    QTextCursor cut(sendBox->document());
    // The cut is kept from reaching text that existed before the change. For example, if a
    // 10-character paste leaves the box 5 over the limit, the last 5 pasted characters are removed
    // and the first 5 stay.
    cut.setPosition(std::max(position, end - excess));
    cut.setPosition(std::min(end, length), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    m_trimming = false;
}

void ChatWindow::updateSendButton() {
    // characterCount() > 1 means the box holds more than its closing separator, so it is not
    // empty.
    sendButton->setEnabled(m_s.session.signedIn && sendBox->document()->characterCount() > 1);
}

void ChatWindow::send() {
    // While signed in, a disabled button means an empty box, so nothing is sent.
    if (m_s.session.signedIn && !sendButton->isEnabled()) return;
    // A message that did not go out stays in the box to be sent again.
    if (m_s.conversations.send(*this, wireText(*sendBox->document()), sendFormat()) ==
        Conversations::SendResult::Failed)
        return;
    // The box is cleared only after a successful send. The format is reapplied so the empty box
    // keeps the chosen style.
    sendBox->clear();
    applySendFormat();
}

// Does nothing while signed out. Without the Invite right it only shows a notice. Cancelling or
// choosing nobody leaves the conversation as it was.
void ChatWindow::invite() {
    if (!m_s.session.signedIn) return;
    if (!m_s.session.hasRight(common::Right::Invite)) {
        m_s.prompter.show(this, MessageKind::Information, text(keys::kNoright));
        return;
    }
    const auto chosen = m_s.tools.selectUsers(m_info.members);
    if (!chosen || chosen->isEmpty()) return;
    const ConversationInfo widened =
        invited(m_info, *chosen, [this] { return m_s.conversations.newConversationId(); });
    m_info.conversationId = widened.conversationId;
    m_info.peerId = widened.peerId;
    m_info.peerName = widened.peerName;
    setMembers(widened.members);
}

void ChatWindow::openEmoticonPicker() {
    // Only one picker is kept open; the old one is closed before a new one is made.
    if (m_picker) m_picker->close();
    m_picker = new EmoticonPicker(*sendBox, this);
    connect(m_picker, &QObject::destroyed, this, [this] { m_picker = nullptr; });
    // The popup opens just below the emoticon button, in global coordinates.
    m_picker->move(emoticonButton->mapToGlobal(QPoint(0, emoticonButton->height())));
    m_picker->show();
}

// Appends at the end. Picture codes up to kMaxChatPictureCode become pictures, each line ends with
// a new block, and the pane scrolls to the bottom.
void ChatWindow::appendLine(const QString& line, const MessageFormat& format) {
    QTextCursor cursor(conversationPane->document());
    cursor.movePosition(QTextCursor::End);
    insertMessageText(cursor, line, charFormatOf(format, palette()), common::kMaxChatPictureCode);
    cursor.insertBlock();
    QScrollBar* bar = conversationPane->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ChatWindow::messageArrived() {
    // The alert keeps flashing and sounding until the window becomes active, and then stops
    // itself.
    m_alert.start();
}

void ChatWindow::showSidePage(SidePanelMode mode) {
    // Remembering the mode lets showEvent keep a page chosen before the first show.
    m_sidePage = mode;
    sidePages->setCurrentIndex(sidePageIndex(mode));
    sidePanel->show();
    sidePanelButton->setArrowType(Qt::RightArrow);
    // A maximized window keeps its size. Otherwise call pages get 548 px and the other pages 540.
    if (!isMaximized()) resize(isCallPage(mode) ? kCallPageWidth : kMemberListWidth, height());
}

std::optional<SidePanelMode> ChatWindow::shownSidePage() const {
    const int page = sidePages->currentIndex();
    // Returns nullopt when the stack has no current page.
    if (page < 0 || page >= static_cast<int>(std::size(kSidePages))) return std::nullopt;
    return kSidePages[page];
}

void ChatWindow::showInvitation(const QString& text) {
    askLabel->setText(text);
}

// Updates both the voice and the video page sliders. An empty optional leaves its pair unchanged.
void ChatWindow::setCallVolumes(std::optional<int> microphone, std::optional<int> speaker) {
    // Moving a slider from here is not a user's change: the mixer is not
    // written back.
    for (QSlider* slider : {micSlider, videoMicSlider})
        if (microphone) {
            // The blocker suppresses valueChanged, so setMicrophoneVolume and setSpeakerVolume are
            // not called back.
            const QSignalBlocker quiet(slider);
            slider->setValue(*microphone);
        }
    for (QSlider* slider : {speakerSlider, videoSpeakerSlider})
        if (speaker) {
            const QSignalBlocker quiet(slider);
            slider->setValue(*speaker);
        }
}

namespace {

// The still picture under a video area while no video runs: a dark field
// with a camera (own picture) or a head and shoulders (the peer's).
QPixmap stillPicture(int width, int height, bool camera) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient field(0, 0, 0, height);
    field.setColorAt(0, QColor(70, 78, 92));
    field.setColorAt(1, QColor(34, 38, 46));
    p.fillRect(pixmap.rect(), field);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 176));
    const QPointF c(width / 2.0, height / 2.0);
    // u is a twelfth of the shorter side. At 160x120, u is 10 and the centre is (80,60), so the
    // camera body is a 45x40 box at (50,40), with its lens triangle to the right.
    const double u = std::min(width, height) / 12.0;
    if (camera) {
        p.drawRoundedRect(QRectF(c.x() - 3 * u, c.y() - 2 * u, 4.5 * u, 4 * u), u / 2, u / 2);
        p.drawPolygon(QPolygonF(
            {QPointF(c.x() + 1.8 * u, c.y() - 0.8 * u), QPointF(c.x() + 3.2 * u, c.y() - 1.8 * u),
             QPointF(c.x() + 3.2 * u, c.y() + 1.8 * u), QPointF(c.x() + 1.8 * u, c.y() + 0.8 * u)}));
    } else {
        p.drawEllipse(QPointF(c.x(), c.y() - 1.5 * u), 1.8 * u, 1.8 * u);
        p.drawChord(QRectF(c.x() - 3.5 * u, c.y() + 0.8 * u, 7 * u, 6 * u), 0, 180 * 16);
    }
    return pixmap;
}

// A video area: the still picture, and over it the pictures while video runs.
QWidget* videoArea(QWidget* parent, const char* name, VideoView** view, bool camera) {
    // The area is fixed at 160x120. The still label lies beneath and the hidden VideoView on top,
    // which setVideoShown uncovers. The view is handed back through the out-parameter.
    auto* area = new QWidget(parent);
    area->setObjectName(QString(name) + "Area");
    area->setFixedSize(160, 120);
    auto* still = new QLabel(area);
    still->setObjectName(QString(name) + "Still");
    still->setPixmap(stillPicture(160, 120, camera));
    still->setGeometry(0, 0, 160, 120);
    *view = new VideoView(area);
    (*view)->setObjectName(name);
    (*view)->setGeometry(0, 0, 160, 120);
    (*view)->setScaling(VideoView::Scaling::Proportional);
    (*view)->hide();
    return area;
}

}  // namespace

void ChatWindow::setVideoShown(bool shown) {
    // Showing clears the peer view and sets its format to the area's current size. Hiding clears
    // both views, so no old frame stays behind.
    if (shown) {
        // A fresh picture of the area's own size until the peer's arrive.
        videoDisplay->clear();
        videoDisplay->setFormat(videoDisplay->width(), videoDisplay->height());
    } else {
        videoDisplay->clear();
        videoPreview->clear();
    }
    // Visibility of the views decides whether the still pictures underneath show through.
    videoDisplay->setVisible(shown);
    videoPreview->setVisible(shown);
}

// Own camera frames go to the preview view, and the peer's frames to the display view in
// showPicture.
void ChatWindow::showPreview(const media::VideoFrame& frame) {
    videoPreview->postFrame(media::videoFrameImage(frame));
}

void ChatWindow::showPicture(const media::VideoFrame& frame) {
    videoDisplay->showFrame(media::videoFrameImage(frame));
}

void ChatWindow::setPictureSize(int width, int height) {
    // The peer's area takes the peer's picture size.
    videoDisplay->setFormat(width, height);
    // The area is resized too, so the still and the view grow together to the peer's picture size.
    videoDisplay->parentWidget()->setFixedSize(width, height);
    videoDisplay->setGeometry(0, 0, width, height);
    videoDisplay->update();
}

QWidget* ChatWindow::buildInvitePage() {
    auto* page = new QWidget(sidePages);
    page->setObjectName("invitePage");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(6, 12, 6, 6);
    askLabel = new QLabel(page);
    askLabel->setObjectName("askLabel");
    askLabel->setTextFormat(Qt::PlainText);  // it names the caller as the directory has it
    askLabel->setWordWrap(true);
    askLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(askLabel);
    auto* buttons = new QHBoxLayout;
    acceptButton = new QPushButton("Accept", page);
    acceptButton->setObjectName("acceptButton");
    declineButton = new QPushButton("Decline", page);
    declineButton->setObjectName("declineButton");
    buttons->addWidget(acceptButton);
    buttons->addWidget(declineButton);
    column->addLayout(buttons);
    column->addStretch();
    // Both buttons forward to calls with this window, which identifies the call.
    connect(acceptButton, &QPushButton::clicked, this, [this] { m_s.calls.accept(*this); });
    connect(declineButton, &QPushButton::clicked, this, [this] { m_s.calls.decline(*this); });
    return page;
}

QWidget* ChatWindow::buildVoicePage() {
    auto* page = new QWidget(sidePages);
    page->setObjectName("voicePage");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(6, 12, 6, 6);
    column->addWidget(new QLabel("Microphone", page));
    micSlider = makeVolumeSlider(page, "micSlider");
    column->addWidget(micSlider);
    column->addWidget(new QLabel("Speakers", page));
    speakerSlider = makeVolumeSlider(page, "speakerSlider");
    column->addWidget(speakerSlider);
    stopButton = new QPushButton("Stop", page);
    stopButton->setObjectName("stopButton");
    column->addSpacing(8);
    column->addWidget(stopButton);
    column->addStretch();
    // A user moving either slider sets the volume straight away; the video page uses the same
    // handlers.
    connect(micSlider, &QSlider::valueChanged, this,
            [this](int v) { m_s.calls.setMicrophoneVolume(*this, v); });
    connect(speakerSlider, &QSlider::valueChanged, this,
            [this](int v) { m_s.calls.setSpeakerVolume(*this, v); });
    // Each Stop button hangs up its own medium: voice here, video on the video page.
    connect(stopButton, &QPushButton::clicked, this,
            [this] { m_s.calls.hangUp(*this, Calls::Media::Voice); });
    return page;
}

QWidget* ChatWindow::buildVideoPage() {
    auto* page = new QWidget(sidePages);
    page->setObjectName("videoPage");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(2, 4, 2, 4);
    column->addWidget(videoArea(page, "videoDisplay", &videoDisplay, false), 0, Qt::AlignHCenter);
    column->addWidget(videoArea(page, "videoPreview", &videoPreview, true), 0, Qt::AlignHCenter);
    column->addWidget(new QLabel("Microphone", page));
    videoMicSlider = makeVolumeSlider(page, "videoMicSlider");
    column->addWidget(videoMicSlider);
    column->addWidget(new QLabel("Speakers", page));
    videoSpeakerSlider = makeVolumeSlider(page, "videoSpeakerSlider");
    column->addWidget(videoSpeakerSlider);
    videoStopButton = new QPushButton("Stop", page);
    videoStopButton->setObjectName("videoStopButton");
    column->addWidget(videoStopButton);
    column->addStretch();
    connect(videoMicSlider, &QSlider::valueChanged, this,
            [this](int v) { m_s.calls.setMicrophoneVolume(*this, v); });
    connect(videoSpeakerSlider, &QSlider::valueChanged, this,
            [this](int v) { m_s.calls.setSpeakerVolume(*this, v); });
    connect(videoStopButton, &QPushButton::clicked, this,
            [this] { m_s.calls.hangUp(*this, Calls::Media::Video); });
    return page;
}

void ChatWindow::showAndActivate() {
    // A minimized window is restored first, then raised and activated.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void ChatWindow::setSignedIn(bool signedIn) {
    sendBox->setReadOnly(!signedIn);
    if (!signedIn) {
        sendButton->setEnabled(false);
        // Signed out, the box becomes read-only, the button is disabled, and a blue notice is
        // appended. Signing in again only re-checks the button against the box's contents.
        appendLine(m_s.conversations.signedOutNotice(), m_s.conversations.plainFormat(kBlue));
    } else {
        updateSendButton();
    }
}

// Removes the window from the registry and releases its call now. The window is then hidden and
// freed later through deleteLater.
void ChatWindow::dispose() {
    unregister();
    // The window is freed later, maybe after the services it uses: its call
    // lets go of it now.
    detachCall();
    hide();
    deleteLater();
}

void ChatWindow::detachCall() {
    // The flag keeps calls.windowGone to one call across close, dispose and the destructor.
    if (m_callDetached) return;
    m_callDetached = true;
    m_s.calls.windowGone(*this);
}

void ChatWindow::unregister() {
    // The flag keeps the registry removal to one call across close, dispose and the destructor.
    if (!m_registered) return;
    m_registered = false;
    m_s.windows.remove(this);
}

bool ChatWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sendBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QWidget::eventFilter(watched, event);
        // The keypad modifier is stripped so keypad Enter behaves like Return. With kEnterSends
        // set, any combination except Ctrl alone sends. Without it, only Ctrl+Enter sends.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool enterSends = m_s.settings.flag(settings::kEnterSends, m_s.session.ownId);
        const bool sends = enterSends ? mods != Qt::ControlModifier : mods == Qt::ControlModifier;
        if (sends) {
            // The key is consumed even when the button is disabled, so an empty box gets no new
            // line.
            if (sendButton->isEnabled()) send();
            return true;
        }
        // QTextEdit never sees these keys, so the line break is inserted here. It is skipped while
        // the box is read-only.
        if (!sendBox->isReadOnly()) sendBox->textCursor().insertBlock();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Typing goes straight to the send box whenever the window becomes active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) sendBox->setFocus();
}

void ChatWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs only on the first show. All widgets exist by then, so the send format can be applied,
    // and the member list becomes the page unless showSidePage chose one earlier.
    if (m_shownOnce) return;
    m_shownOnce = true;
    applySendFormat();
    // A window that was made hidden for an invitation keeps its page.
    if (!m_sidePage) showSidePage(SidePanelMode::MemberList);
}

void ChatWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

// The picker is closed first. calls.windowClosing runs before detachCall, so an invitation or call
// is handled before the window lets go of the call.
void ChatWindow::closeEvent(QCloseEvent* event) {
    if (m_picker) m_picker->close();
    // An invitation shown is declined, a call page stopped.
    m_s.calls.windowClosing(*this);
    unregister();
    // A closed window is freed later, maybe after the services it uses.
    detachCall();
    QWidget::closeEvent(event);
}

// A frameless popup with the tooltip background colour. It frees itself on close, which ChatWindow
// watches through destroyed.
EmoticonPicker::EmoticonPicker(QTextEdit& target, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_target(target) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("EmoticonPicker");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
    setPalette(p);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    // Codes run row by row: code / kColumns is the row and code % kColumns the column. Each
    // tooltip shows the code's text.
    for (int code = 0; code < kRows * kColumns; ++code) {
        auto* b = new QToolButton(this);
        b->setIcon(QIcon(QPixmap::fromImage(artwork::emoticon(code))));
        b->setIconSize(QSize(20, 20));
        b->setFixedSize(27, 26);
        b->setAutoRaise(true);
        b->setToolTip(QString::fromStdString(common::emoticonCode(code)));
        connect(b, &QToolButton::clicked, this, [this, code] { choose(code); });
        grid->addWidget(b, code / kColumns, code % kColumns);
        buttons << b;
    }
}

// Inserts at the send box's cursor and writes the moved cursor back, so the caret ends after the
// picture. The box then gets focus back and the picker closes.
void EmoticonPicker::choose(int code) {
    QTextCursor cursor = m_target.textCursor();
    insertEmoticon(cursor, code);
    m_target.setTextCursor(cursor);
    m_target.setFocus();
    close();
}

}  // namespace kiv::client
