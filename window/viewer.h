#pragma once

#include <QString>
#include <QStringList>

// Opens the received file for reading. Injected so tests can stand in for it.
class Viewer
{
public:
    virtual ~Viewer() = default;
    // Starts a viewer on path without waiting for it; false with *error set when none starts.
    virtual bool view(const QString& path, QString* error) = 0;
};

// Notepad on Windows; elsewhere the desktop's application for plain text. It is chosen by the
// type text/plain, never by the content of the file, which comes from another machine.
class TextViewer : public Viewer
{
public:
    bool view(const QString& path, QString* error) override;
};

namespace viewer
{

// Unescapes a desktop entry string value (\s, \n, \t, \r, \\).
QString unescapeValue(const QString& value);

// The arguments of a desktop entry's Exec line for opening file, field codes expanded; empty
// when the line is malformed.
QStringList execArguments(const QString& exec, const QString& file);

// The full path of a desktop entry by its id ("org.gnome.TextEditor.desktop") in the XDG data
// folders; empty when there is none. Unix only.
QString findDesktopEntry(const QString& id);

} // namespace viewer
