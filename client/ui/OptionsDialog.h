#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "common/Translations.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace kiv::client {

class ClientSettings;
class Prompter;

// The options dialog "Options" (stays on top): the signed-in user's options
// on four tabs, "General", "Message", "File Transfer" and "Other". Every
// option is a per-user key of ownId in the settings store.
//
// Showing reads every key (the store creates missing rows with their
// defaults) and makes sure the receiving folder exists: a missing one is
// created with its parents and written back. "&Save" writes every option,
// emits keepOnTopChosen and accepts; "&Cancel" writes nothing.
//
// A failing settings store (SettingsError) is shown in a box through
// `prompter`: while showing, the dialog then closes unchanged (rejected);
// while saving, it stays open, not accepted, and keepOnTopChosen is not
// emitted. GUI thread only; `settings` and `texts` must outlive the dialog.
class OptionsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMinIdleMinutes = 1;
    static constexpr int kMaxIdleMinutes = 999;

    // programFolder ends with "/"; the default receiving folder lies in it.
    OptionsDialog(ClientSettings& settings, const common::Translations& texts, QString ownId,
                  QString programFolder, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Writes every option of ownId, emits keepOnTopChosen and accepts.
    void save();

    // The components, by their names.
    QTabWidget* tabs;
    // "General"
    QCheckBox* rememberPasswordBox;
    QCheckBox* autoSignInBox;
    QCheckBox* notifySignInBox;
    QCheckBox* notifySignOutBox;
    // "Message"
    QCheckBox* popUpMessagesBox;
    QCheckBox* enterSendsBox;
    QCheckBox* notifyMessagesBox;
    QCheckBox* messageSoundBox;
    // "File Transfer"
    QLineEdit* receiveFolderEdit;
    QToolButton* receiveFolderButton;
    QCheckBox* autoReceiveFilesBox;
    QCheckBox* autoCloseTransfersBox;
    QCheckBox* openFolderAfterTransferBox;
    // "Other"
    QCheckBox* keepOnTopBox;
    QCheckBox* idleBox;
    QSpinBox* idleMinutes;
    QCheckBox* startHiddenBox;
    QPushButton* saveButton;
    QPushButton* cancelButton;

    // Asks for a folder, starting at `current`; an empty answer keeps the
    // edit as it is. Default: the folder dialog "Select folder".
    std::function<QString(QWidget* parent, const QString& current)> chooseFolder;
    // Shows the settings store's failures; default: message boxes.
    Prompter* prompter;

  signals:
    // After a successful save: whether the main window is to stay on top.
    void keepOnTopChosen(bool onTop);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Reads every option of ownId into the widgets.
    void load();
    void browseFolder();
    void reportFailure(const QString& what);

    ClientSettings& m_settings;
    const common::Translations& m_texts;
    QString m_ownId;
    QString m_programFolder;
    std::unique_ptr<Prompter> m_boxes;
};

}  // namespace kiv::client
