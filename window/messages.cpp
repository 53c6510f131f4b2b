#include "window/messages.h"

#include <QMessageBox>

static void show(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QStringLiteral("Quayline"), text, QMessageBox::Ok, parent);
    box.exec();
}

void BoxMessages::exclamation(QWidget* parent, const QString& text)
{
    show(parent, QMessageBox::Warning, text);
}

void BoxMessages::information(QWidget* parent, const QString& text)
{
    show(parent, QMessageBox::Information, text);
}
