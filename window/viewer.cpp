#include "window/viewer.h"

// Opening the file is the system's: viewer_unix.cpp, viewer_windows.cpp.

namespace viewer
{

QString unescapeValue(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        switch (n.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += QLatin1Char('\\');
            out += n;
            break;
        }
    }
    return out;
}

QStringList execArguments(const QString& execValue, const QString& file)
{
    const QString exec = unescapeValue(execValue);
    // Split into words: blanks separate them, double quotes group, and inside quotes a
    // backslash takes the next character as it is.
    struct Word {
        QString text;
        bool quoted = false;
    };
    QList<Word> words;
    Word word;
    bool inWord = false, inQuotes = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                word.text += exec[++i];
            else if (c == QLatin1Char('"'))
                inQuotes = false;
            else
                word.text += c;
        } else if (c == QLatin1Char('"')) {
            inQuotes = inWord = word.quoted = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words.append(word);
            word = {};
            inWord = false;
        } else {
            word.text += c;
            inWord = true;
        }
    }
    if (inQuotes)
        return {};
    if (inWord)
        words.append(word);

    QStringList args;
    bool fileGiven = false;
    for (const Word& w : words) {
        if (w.quoted) {
            args.append(w.text);
            continue;
        }
        const QString& t = w.text;
        if (t == QLatin1String("%f") || t == QLatin1String("%F") || t == QLatin1String("%u") ||
            t == QLatin1String("%U")) {
            if (!fileGiven)
                args.append(file);
            fileGiven = true;
            continue;
        }
        // Other field codes (icon, name, location and the deprecated ones) are dropped;
        // "%%" stands for a percent sign.
        if (t.size() == 2 && t[0] == QLatin1Char('%') && t[1] != QLatin1Char('%'))
            continue;
        QString plain = t;
        plain.replace(QLatin1String("%%"), QLatin1String("%"));
        args.append(plain);
    }
    if (args.isEmpty())
        return {};
    if (!fileGiven)
        args.append(file);
    return args;
}

} // namespace viewer
