/*
 * A modal dialog that stays on top and edits one user's options in ClientSettings, keyed by
 * m_ownId. The constructor only builds the four tabs and connects the buttons. load() fills the
 * controls from the settings on each showing the program requests, and save() writes them back
 * when Save is pressed, then emits keepOnTopChosen and accepts. Settings failures in either step
 * go to reportFailure, which shows them through the replaceable prompter; browsing for a folder
 * goes through the replaceable chooseFolder.
 */
#include "client/ui/OptionsDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "client/core/ClientSettings.h"
#include "client/ui/Prompter.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

using BoxMember = QCheckBox* OptionsDialog::*;

// The check boxes with their keys, in the order of the tabs.
const std::pair<BoxMember, const FlagSetting*> kBoxes[] = {
    {&OptionsDialog::rememberPasswordBox, &settings::kRememberPassword},
    {&OptionsDialog::autoSignInBox, &settings::kAutoSignIn},
    {&OptionsDialog::notifySignInBox, &settings::kNotifySignIn},
    {&OptionsDialog::notifySignOutBox, &settings::kNotifySignOut},
    {&OptionsDialog::popUpMessagesBox, &settings::kPopUpMessages},
    {&OptionsDialog::enterSendsBox, &settings::kEnterSends},
    {&OptionsDialog::notifyMessagesBox, &settings::kNotifyMessages},
    {&OptionsDialog::messageSoundBox, &settings::kMessageSound},
    {&OptionsDialog::autoReceiveFilesBox, &settings::kAutoReceiveFiles},
    {&OptionsDialog::autoCloseTransfersBox, &settings::kAutoCloseTransfers},
    {&OptionsDialog::openFolderAfterTransferBox, &settings::kOpenFolderAfterTransfer},
    {&OptionsDialog::keepOnTopBox, &settings::kKeepOnTop},
    {&OptionsDialog::idleBox, &settings::kIdleToNotAvailable},
    {&OptionsDialog::startHiddenBox, &settings::kStartHidden},
};

// An empty path would name the working folder; it never counts as chosen.
bool isFolder(const QString& path) {
    // A path that names a file, or nothing that exists, also fails QFileInfo::isDir.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The stored minutes; a text that is not a number gives the default.
int idleMinutesFrom(const QString& stored) {
    bool ok = false;
    const int minutes = stored.trimmed().toInt(&ok);
    // Example: " 15 " gives 15 after trimming, and "abc" gives the parsed default; the number is
    // not range-checked here.
    return ok ? minutes : QString(settings::kIdleMinutes.defaultValue).toInt();
}

// A tab page whose widgets stand one under the other, at the top.
QVBoxLayout* addPage(QTabWidget* tabs, const QString& caption) {
    // The caller fills the returned column and ends it with a stretch, which keeps the widgets at
    // the top.
    auto* page = new QWidget(tabs);
    auto* column = new QVBoxLayout(page);
    tabs->addTab(page, caption);
    return column;
}

}  // namespace

// The controls start unfilled; nothing is read from the settings until the dialog is shown.
OptionsDialog::OptionsDialog(ClientSettings& settings, const common::Translations& texts, QString ownId,
                             QString programFolder, QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_texts(texts),
      m_ownId(std::move(ownId)),
      m_programFolder(std::move(programFolder)),
      m_boxes(std::make_unique<BoxPrompter>()) {
    setWindowTitle("Options");
    setObjectName("OptionsDialog");
    setModal(true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // reportFailure goes through prompter, which starts as the owned BoxPrompter and lives as long
    // as the dialog.
    prompter = m_boxes.get();
    // The folder dialog returns an empty string on Cancel, and browseFolder ignores it.
    chooseFolder = [](QWidget* owner, const QString& current) {
        return QFileDialog::getExistingDirectory(owner, "Select folder", current);
    };

    tabs = new QTabWidget(this);
    // The check boxes are created without parents; adding them to a page's layout reparents them
    // to that page, so the dialog still owns and deletes them.
    rememberPasswordBox = new QCheckBox("Remember my Password");
    autoSignInBox = new QCheckBox("Automatically Login");
    notifySignInBox = new QCheckBox("Display alerts when my contacts come online");
    notifySignOutBox = new QCheckBox("Display alerts when my contacts are offline");
    QVBoxLayout* general = addPage(tabs, "General");
    for (QCheckBox* b : {rememberPasswordBox, autoSignInBox, notifySignInBox, notifySignOutBox})
        general->addWidget(b);
    general->addStretch();

    popUpMessagesBox = new QCheckBox("Automatically pop-up window for incoming message");
    enterSendsBox = new QCheckBox("Enter key send message");
    notifyMessagesBox = new QCheckBox("Display alerts when a message is received");
    messageSoundBox = new QCheckBox("Play sound when a message is received");
    QVBoxLayout* message = addPage(tabs, "Message");
    for (QCheckBox* b : {popUpMessagesBox, enterSendsBox, notifyMessagesBox, messageSoundBox})
        message->addWidget(b);
    message->addStretch();

    receiveFolderEdit = new QLineEdit;
    receiveFolderButton = new QToolButton;
    receiveFolderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    receiveFolderButton->setObjectName("receiveFolderButton");
    autoReceiveFilesBox = new QCheckBox("Auto-accept files");
    autoCloseTransfersBox = new QCheckBox("Close widow when transfer completes");
    openFolderAfterTransferBox = new QCheckBox("Open folder after transfer completes");
    QVBoxLayout* files = addPage(tabs, "File Transfer");
    auto* folderLabel = new QLabel("File received from others will be put in this folder:");
    folderLabel->setBuddy(receiveFolderEdit);
    files->addWidget(folderLabel);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(receiveFolderEdit, 1);
    folderRow->addWidget(receiveFolderButton);
    files->addLayout(folderRow);
    for (QCheckBox* b : {autoReceiveFilesBox, autoCloseTransfersBox, openFolderAfterTransferBox})
        files->addWidget(b);
    files->addStretch();

    keepOnTopBox = new QCheckBox("Keep on top of all other windows");
    idleBox = new QCheckBox("Set N/A status after");
    idleMinutes = new QSpinBox;
    idleMinutes->setRange(kMinIdleMinutes, kMaxIdleMinutes);
    idleMinutes->setSingleStep(1);
    startHiddenBox = new QCheckBox("Start minimized");
    QVBoxLayout* other = addPage(tabs, "Other");
    other->addWidget(keepOnTopBox);
    auto* idleRow = new QHBoxLayout;
    idleRow->addWidget(idleBox);
    idleRow->addWidget(idleMinutes);
    idleRow->addWidget(new QLabel("min. of inactivity"));
    idleRow->addStretch();
    other->addLayout(idleRow);
    other->addWidget(startHiddenBox);
    other->addStretch();

    saveButton = new QPushButton("&Save");
    // Enter anywhere in the dialog presses Save, and Cancel is kept from taking Enter when it has
    // focus.
    saveButton->setDefault(true);
    cancelButton = new QPushButton("&Cancel");
    cancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);

    auto* main = new QVBoxLayout(this);
    main->addWidget(tabs);
    main->addLayout(buttons);
    setMinimumWidth(440);  // room for a receiving folder of usual length

    // The minutes can be edited only while the idle box is ticked.
    connect(idleBox, &QCheckBox::toggled, idleMinutes, &QSpinBox::setEnabled);
    connect(receiveFolderButton, &QToolButton::clicked, this, &OptionsDialog::browseFolder);
    // Save closes the dialog only when every write succeeds; Cancel closes it without writing
    // anything.
    connect(saveButton, &QPushButton::clicked, this, &OptionsDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

OptionsDialog::~OptionsDialog() = default;

// Every show() or exec() reloads from the settings, so edits left unsaved by a cancelled showing
// are gone at the next one.
void OptionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown again by the window system (after being minimised, say): what the
    // user has changed so far stays.
    if (!event->spontaneous()) load();
}

void OptionsDialog::load() {
    try {
        // Each box in kBoxes gets the user's stored flag. save writes the flags from its own list,
        // so a new box needs an entry in both places.
        for (const auto& [box, key] : kBoxes) (this->*box)->setChecked(m_settings.flag(*key, m_ownId));
        const QString folder = m_settings.read(m_ownId, settings::kReceiveFolderName,
                                               settings::receiveFolderDefault(m_programFolder));
        // A stored or default folder that is missing is created and its path written back, so just
        // showing the dialog can change the settings.
        if (!isFolder(folder)) {
            QDir().mkpath(folder);
            m_settings.write(m_ownId, settings::kReceiveFolderName, folder);
        }
        receiveFolderEdit->setText(folder);
        // The spin box clamps a stored value that falls outside its range.
        idleMinutes->setValue(idleMinutesFrom(m_settings.value(settings::kIdleMinutes, m_ownId)));
    } catch (const SettingsError& e) {
        // The options cannot be shown as they are stored: say why and close
        // unchanged, once the dialog is up (a box opened from inside the
        // showing would come before the dialog).
        const QString why = QString::fromStdString(e.what());
        // This is queued so that it runs after the show event returns; why is captured by value
        // because e does not outlive the catch.
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                reportFailure(why);
                reject();
            },
            Qt::QueuedConnection);
    }
    // setChecked emits toggled only when the state changes, so the enabled state is set here
    // directly; this also runs after a settings error, so the spin box matches whatever got
    // loaded.
    idleMinutes->setEnabled(idleBox->isChecked());
}

void OptionsDialog::save() {
    const auto put = [this](const FlagSetting& key, const QCheckBox* box) {
        m_settings.setFlag(key, box->isChecked(), m_ownId);
    };
    try {
        put(settings::kRememberPassword, rememberPasswordBox);
        put(settings::kAutoSignIn, autoSignInBox);
        put(settings::kEnterSends, enterSendsBox);
        put(settings::kPopUpMessages, popUpMessagesBox);
        put(settings::kNotifyMessages, notifyMessagesBox);
        put(settings::kAutoReceiveFiles, autoReceiveFilesBox);
        put(settings::kAutoCloseTransfers, autoCloseTransfersBox);
        put(settings::kOpenFolderAfterTransfer, openFolderAfterTransferBox);
        put(settings::kIdleToNotAvailable, idleBox);
        // With the idle box unticked, the stored minutes are left as they were.
        if (idleBox->isChecked())
            m_settings.setValue(settings::kIdleMinutes, QString::number(idleMinutes->value()), m_ownId);
        put(settings::kKeepOnTop, keepOnTopBox);
        // A folder that does not exist is not kept: the next showing falls
        // back to the default folder and creates it.
        const QString folder = receiveFolderEdit->text();
        m_settings.write(m_ownId, settings::kReceiveFolderName, isFolder(folder) ? folder : QString());
        put(settings::kStartHidden, startHiddenBox);
        put(settings::kNotifySignIn, notifySignInBox);
        put(settings::kNotifySignOut, notifySignOutBox);
        put(settings::kMessageSound, messageSoundBox);
    } catch (const SettingsError& e) {
        // The dialog stays open, so the user still sees what did not get saved.
        reportFailure(QString::fromStdString(m_texts.text(keys::kUpdatefail)) + "\n" +
                      QString::fromStdString(e.what()));
        // Settings written before the failing one are not undone, and keepOnTopChosen is not
        // emitted.
        return;
    }
    // This is emitted only after every write succeeded, carrying the ticked state that the
    // settings now hold.
    emit keepOnTopChosen(keepOnTopBox->isChecked());
    accept();
}

void OptionsDialog::browseFolder() {
    // Browsing starts from whatever the edit holds; the chosen path is checked to be a folder only
    // at save.
    const QString chosen = chooseFolder(this, receiveFolderEdit->text());
    if (!chosen.isEmpty()) receiveFolderEdit->setText(chosen);
}

void OptionsDialog::reportFailure(const QString& what) {
    prompter->show(this, MessageKind::Error, what);
}

}  // namespace kiv::client
