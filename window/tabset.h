#pragma once

#include <QWidget>

class QTabBar;

// A row of tabs over pages that each cover the whole tab set, so a control on a page is placed
// relative to the tab set itself, below the strip.
class TabSet : public QWidget
{
    Q_OBJECT
public:
    explicit TabSet(int stripHeight, QWidget* parent = nullptr);

    QWidget* addTab(const QString& caption);
    int count() const;
    QString tabText(int index) const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    QWidget* page(int index) const;
    QTabBar* tabBar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage(int index);

    QTabBar* bar_;
    QList<QWidget*> pages_;
    int stripHeight_;
};
