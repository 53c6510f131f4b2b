#include "window/save_dialog.h"

#include "window/system.h"

#include <QFileDialog>

bool FileDialogPrompt::askSaveName(QWidget* parent, const QString& folder, int flags,
                                   QString* fileName)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CommDlg"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(folder);
    if (!fileName->isEmpty())
        dialog.selectFile(*fileName);
    // The dialog asks before replacing a file only when told to; QFileDialog has no read-only
    // check box, so the other flags need nothing.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(flags & SaveDialog::OverwritePrompt));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *fileName = dialog.selectedFiles().first();
    return true;
}

SaveDialog::SaveDialog(SavePrompt& prompt) : prompt_(prompt)
{
    initDir_ = window::system::firstSaveFolder();
}

bool SaveDialog::showSave(QWidget* parent)
{
    QString chosen = fileName_;
    if (!prompt_.askSaveName(parent, initDir_, flags_, &chosen) || chosen.isEmpty())
        return false;
    fileName_ = chosen;
    return true;
}
