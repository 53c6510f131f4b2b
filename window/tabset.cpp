#include "window/tabset.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

TabSet::TabSet(int stripHeight, QWidget* parent)
    : QWidget(parent), bar_(new QTabBar(this)), stripHeight_(stripHeight)
{
    bar_->setDrawBase(false);
    bar_->setExpanding(true);
    connect(bar_, &QTabBar::currentChanged, this, &TabSet::showPage);
}

QWidget* TabSet::addTab(const QString& caption)
{
    auto* page = new QWidget(this);
    page->setGeometry(rect());
    page->hide();
    pages_.append(page);
    bar_->addTab(caption);
    bar_->raise();
    showPage(bar_->currentIndex());
    return page;
}

int TabSet::count() const
{
    return bar_->count();
}

QString TabSet::tabText(int index) const
{
    return bar_->tabText(index);
}

int TabSet::currentIndex() const
{
    return bar_->currentIndex();
}

void TabSet::setCurrentIndex(int index)
{
    bar_->setCurrentIndex(index);
}

QWidget* TabSet::page(int index) const
{
    return pages_.value(index);
}

void TabSet::showPage(int index)
{
    for (int i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(i == index);
}

void TabSet::resizeEvent(QResizeEvent*)
{
    bar_->setGeometry(0, 0, width(), stripHeight_);
    for (QWidget* page : pages_)
        page->setGeometry(rect());
}

void TabSet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, stripHeight_ - 1, 0, 0);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
