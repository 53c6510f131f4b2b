#include "window/main_window.h"

#include "check/checkrun.h"
#include "check/filecheck.h"
#include "check/testing.h"
#include "common/settings.h"
#include "receive/tempfile.h"
#include "receive/texts.h"
#include "receive/verdict.h"
#include "resources/about.h"
#include "serial/portlist.h"
#include "window/look.h"
#include "window/messages.h"
#include "window/save_dialog.h"
#include "window/stats_window.h"
#include "window/tabset.h"
#include "window/twips.h"
#include "window/viewer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>

#include <algorithm>

const QColor QL_Main::ErrorColour(192, 64, 0);

using look::place;

QL_Main::QL_Main() : QL_Main(Parts{}) {}

QL_Main::QL_Main(const Parts& parts) : QWidget(nullptr), tempPath_(parts.tempPath)
{
    if (tempPath_.isEmpty())
        tempPath_ = tempfile::defaultPath();
    if (!parts.messages)
        ownMessages_ = std::make_unique<BoxMessages>();
    if (!parts.clock)
        ownClock_ = std::make_unique<SteadyClock>();
    if (!parts.savePrompt)
        ownSavePrompt_ = std::make_unique<FileDialogPrompt>();
    if (!parts.viewer)
        ownViewer_ = std::make_unique<TextViewer>();
    messages_ = parts.messages ? parts.messages : ownMessages_.get();
    clock_ = parts.clock ? parts.clock : ownClock_.get();
    savePrompt_ = parts.savePrompt ? parts.savePrompt : ownSavePrompt_.get();
    viewer_ = parts.viewer ? parts.viewer : ownViewer_.get();
    lineCounters_ = parts.lineCounters;
    filecheck::testing::setAheadDelay(ahead_, parts.checkDelay);
    detectPorts_ = parts.detectPorts ? parts.detectPorts
                                     : [] { return portlist::entries(portlist::detected()); };

    setObjectName(QStringLiteral("QL_Main"));
    setWindowTitle(QStringLiteral("Quayline V" QUAYLINE_VERSION));
    QIcon icon(QStringLiteral(":/icons/quayline.xpm"));
    icon.addFile(QStringLiteral(":/icons/quayline_16.xpm"));
    for (const char* size : {"48", "64", "128"})
        icon.addFile(QStringLiteral(":/icons/quayline-%1.png").arg(QLatin1String(size)));
    setWindowIcon(icon);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(look::windowFont());
    // Placed by its client area, as the statistics window is; the frame goes around it.
    const QRect client = twips::rect(3600, 3450, 4710, 2055);
    setFixedSize(client.size());
    setGeometry(client);

    buildControls();

    session_ = new TransferSession(*Serial, *clock_, this);
    connect(session_, &TransferSession::receivingStarted, this,
            [this] { setStatus(QStringLiteral("Receiving File (0 Bytes)")); });
    connect(session_, &TransferSession::progress, this, &QL_Main::showCount);
    // The count changes with every few kilobytes; the status line follows it at a pace a person
    // can read, and always shows the last count: the count that comes after the pace shows
    // it, and the timer only when no count comes.
    statusPace_.setSingleShot(true);
    connect(&statusPace_, &QTimer::timeout, this, [this] {
        setStatus(receivingCaption(pendingCount_));
        statusShown_.start();
    });
    connect(session_, &TransferSession::finished, this, &QL_Main::onFinished);
    // The check reads the whole file: on a thread, so the window stays live meanwhile.
    check_ = new CheckRun(this);
    connect(check_, &CheckRun::done, this, [this](const filecheck::Report& report) {
        ahead_.stop(); // done with it, and with its descriptor of the file
        checked_ = report;
        showResultsWhenChecked();
    });
}

QL_Main::~QL_Main()
{
    endTransferNow();
    delete stats_.data();
}

void QL_Main::endTransferNow()
{
    check_->stop();
    ahead_.stop();
    announced_ = false;
    if (!session_->active())
        return;
    // Nobody is left to be told of a failure; the bytes are kept as far as the disk allows.
    session_->abort();
    tempFile_.finish();
}

void QL_Main::buildControls()
{
    SSTab1 = place(new TabSet(twips::toPixels(295), this), 0, 0, 4695, 2055);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    QFont tabFont(QStringLiteral("Arial"));
    tabFont.setPointSizeF(8.25);
    SSTab1->tabBar()->setFont(tabFont);
    QWidget* transfer = SSTab1->addTab(QStringLiteral("Transfer"));
    QWidget* settingsTab = SSTab1->addTab(QStringLiteral("Settings"));
    QWidget* about = SSTab1->addTab(QStringLiteral("About"));

    Frame3 = place(new QGroupBox(QStringLiteral("Status"), transfer), 480, 1080, 3975, 735);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Label3 = place(new QLabel(QStringLiteral("Idle"), Frame3), 120, 360, 3735, 195);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setFont(look::windowFont(true));
    setStatusColour(Qt::black); // black from the start, whatever the theme's text colour
    setStatus(QStringLiteral("Idle"));
    Command1 =
        place(new QPushButton(QStringLiteral("Wait For Amiga..."), transfer), 1560, 600, 1695, 375);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setAutoDefault(false);
    look::pressOnEnter(Command1);
    connect(Command1, &QPushButton::clicked, this, &QL_Main::Command1_Click);
    Serial = new SerialPort(this);
    Serial->setObjectName(QStringLiteral("Serial"));

    Frame1 = place(new QGroupBox(QStringLiteral("Baud Rate"), settingsTab), 120, 360, 2055, 1575);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    List1 = place(new QListWidget(Frame1), 240, 480, 1575, 840);
    List1->setObjectName(QStringLiteral("List1"));
    List1->addItems({"19200", "9600", "4800", "2400"});
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setCurrentRow(0);
    look::listBox(List1);
    // Exactly one baud rate stays selected, whatever the user clicks.
    connect(List1, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = List1->selectedItems();
        if (selected.isEmpty())
            List1->item(lastBaudRow_)->setSelected(true);
        else
            lastBaudRow_ = List1->row(selected.first());
    });

    Frame2 = place(new QGroupBox(QStringLiteral("Other"), settingsTab), 2280, 360, 2295, 1575);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Label2 = place(new QLabel(QStringLiteral("Communications Port"), Frame2), 360, 240, 1695, 255);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    C_Port = place(new QComboBox(Frame2), 480, 480, 1455, 315);
    C_Port->setObjectName(QStringLiteral("C_Port"));
    C_Port->setEditable(true);
    C_Port->setInsertPolicy(QComboBox::NoInsert);
    C_Port->addItems({"COM1", "COM2", "COM3", "COM4"});
    // Typed text reaches the port rule as typed: no completion from the list.
    C_Port->setCompleter(nullptr);
    // The box keeps its size; a long name can be read whole in its tooltip and in the list.
    connect(C_Port, &QComboBox::currentTextChanged, C_Port, &QWidget::setToolTip);
    C_Port->setCurrentText(QStringLiteral("COM2"));
    C_Port->installEventFilter(this);
    C_Port->lineEdit()->installEventFilter(this);
    Label1 = place(new QLabel(QStringLiteral("Timeout (Secs)"), Frame2), 480, 840, 1455, 255);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EOF_Timeout = place(new QComboBox(Frame2), 480, 1080, 1455, 315);
    EOF_Timeout->setObjectName(QStringLiteral("EOF_Timeout"));
    EOF_Timeout->setEditable(true);
    EOF_Timeout->setInsertPolicy(QComboBox::NoInsert);
    EOF_Timeout->addItems({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"});
    EOF_Timeout->setCompleter(nullptr);
    EOF_Timeout->setCurrentText(QStringLiteral("5"));

    Frame4 =
        place(new QGroupBox(QStringLiteral(QUAYLINE_ABOUT_CAPTION), about), 120, 480, 4455, 1455);
    Frame4->setObjectName(QStringLiteral("Frame4"));
    Frame4->setFont(look::windowFont(true));
    Label4 = place(new QLabel(QStringLiteral(QUAYLINE_ABOUT_NOTICE), Frame4), 120, 360, 4215, 975);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(look::windowFont());
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    SSTab1->setCurrentIndex(1);
    QWidget::setTabOrder(SSTab1->tabBar(), Command1);
    QWidget::setTabOrder(Command1, List1);
    QWidget::setTabOrder(List1, EOF_Timeout);
    QWidget::setTabOrder(EOF_Timeout, C_Port);
}

void QL_Main::addPorts(const QList<portlist::Entry>& ports)
{
    for (const portlist::Entry& port : ports) {
        if (C_Port->findText(port.text) >= 0)
            continue;
        C_Port->addItem(port.text);
        if (!port.toolTip.isEmpty())
            C_Port->setItemData(C_Port->count() - 1, port.toolTip, Qt::ToolTipRole);
    }
    int widest = 0;
    for (int i = 0; i < C_Port->count(); ++i)
        widest =
            std::max(widest, C_Port->view()->fontMetrics().horizontalAdvance(C_Port->itemText(i)));
    // Room for the item's margins and a scroll bar.
    C_Port->view()->setMinimumWidth(std::max(
        C_Port->width(), widest + 4 * C_Port->view()->fontMetrics().averageCharWidth() +
                             C_Port->view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
}

void QL_Main::listDetectedPorts()
{
    if (portsListed_)
        return;
    portsListed_ = true;
    // What was typed or chosen stays in the box.
    const QString shown = C_Port->currentText();
    addPorts(detectPorts_());
    if (C_Port->currentText() != shown)
        C_Port->setCurrentText(shown);
}

bool QL_Main::eventFilter(QObject* watched, QEvent* event)
{
    if (!portsListed_ && (watched == C_Port || watched == C_Port->lineEdit())) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            listDetectedPorts();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QL_Main::setStatusColour(const QColor& colour)
{
    QPalette palette = Label3->palette();
    palette.setColor(QPalette::WindowText, colour);
    Label3->setPalette(palette);
}

void QL_Main::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        SSTab1->tabBar()->setFocus(Qt::OtherFocusReason);
    }
}

void QL_Main::closeEvent(QCloseEvent* event)
{
    // Disabled while the statistics window shows, it takes no commands, closing among them.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    endProgram();
}

void QL_Main::endProgram()
{
    // The program ends, whatever else is open, but not before what has arrived is in the
    // temporary file.
    hide();
    endTransferNow();
    if (stats_) {
        stats_->abandon();
        stats_->hide();
    }
    QCoreApplication::quit();
}

QString QL_Main::receivingCaption(qint64 count)
{
    return QStringLiteral("Receiving File (") + QString::number(count) + QStringLiteral(" Bytes)");
}

void QL_Main::showCount(qint64 count)
{
    pendingCount_ = count;
    if (statusShown_.isValid() && statusShown_.elapsed() < StatusPaceMs) {
        statusPace_.start(StatusPaceMs); // shown when the pace allows
        return;
    }
    statusPace_.stop();
    setStatus(receivingCaption(count));
    statusShown_.start();
}

void QL_Main::setStatus(const QString& caption)
{
    Label3->setText(caption);
}

void QL_Main::reportFailure(const QString& text)
{
    messages_->exclamation(this, text);
    setStatus(QStringLiteral("Error!"));
    setStatusColour(ErrorColour);
    setCommandRunning(false);
    // A window manager that gives the focus to the window under the pointer gives it to nobody
    // when the box goes while the pointer rests here: the window takes it back, as after Stats.
    activateWindow();
    restoreFocus();
}

void QL_Main::releaseIfNothingWaits()
{
    if (!QFileInfo(tempPath_).isFile())
        tempfile::unlock(tempLock_);
}

void QL_Main::setCommandRunning(bool running)
{
    for (QWidget* control : {static_cast<QWidget*>(Command1), static_cast<QWidget*>(List1),
                             static_cast<QWidget*>(C_Port), static_cast<QWidget*>(EOF_Timeout)})
        control->setEnabled(!running);
}

void QL_Main::Command1_Click()
{
    if (session_->active() || check_->running() || announced_)
        return;
    focusBeforeCommand_ = QApplication::focusWidget();
    setCommandRunning(true);
    // Another Quayline's received file is never emptied from here.
    if (QString why; !tempfile::lock(tempLock_, tempPath_, &why)) {
        reportFailure(why);
        return;
    }
    Serial->setCommPort(settings::devicePath(settings::portFromText(C_Port->currentText())));
    const QListWidgetItem* baud = List1->item(lastBaudRow_);
    Serial->setSettings(settings::lineSettings(baud->text()));
    Serial->setInputLen(1024);
    if (const SerialPort::Error error = Serial->setPortOpen(true); error != SerialPort::NoError) {
        releaseIfNothingWaits();
        reportFailure(texts::portError(error, Serial->commPort(), Serial->errorString()));
        return;
    }
    setStatusColour(Qt::black);
    setStatus(QStringLiteral("Waiting For Send..."));
    // Read when the command starts: the box is locked until it ends.
    session_->setTimeout(settings::timeoutFromText(EOF_Timeout->currentText()));

    QString why;
    if (!tempfile::create(tempFile_, tempPath_, &why)) {
        Serial->setPortOpen(false);
        releaseIfNothingWaits();
        reportFailure(tr("The temporary file %1 could not be created: %2").arg(tempPath_, why));
        return;
    }
    // An archive's members are decoded as they come, so the check at the end has little left.
    if (ahead_.start(tempFile_.descriptor()))
        tempFile_.setWatcher([this](qint64 written) { ahead_.grown(written); });
    session_->begin(tempFile_, lineCounters_);
}

void QL_Main::onFinished(TransferSession::Outcome outcome, const QString& detail)
{
    // The session has closed the port already; the file is closed before anyone is told.
    tempFile_.close();
    if (outcome != TransferSession::Outcome::Completed)
        ahead_.stop();
    statusPace_.stop();
    if (session_->startedReceiving())
        setStatus(receivingCaption(session_->bytesReceived()));
    switch (outcome) {
    case TransferSession::Outcome::TimedOut:
        tempfile::remove(tempPath_);
        tempfile::unlock(tempLock_);
        reportFailure(texts::timedOut());
        return;
    case TransferSession::Outcome::WriteFailed:
        reportFailure(tr("The received file could not be written (%1). What was received before "
                         "that is kept in %2.")
                          .arg(detail, tempPath_));
        return;
    case TransferSession::Outcome::PortLost:
        if (!session_->startedReceiving()) {
            tempfile::remove(tempPath_);
            tempfile::unlock(tempLock_);
            reportFailure(
                tr("The port stopped working while waiting for the sender (%1).").arg(detail));
            return;
        }
        reportFailure(tr("The port stopped working during the transfer (%1). The %2 bytes "
                         "received before that are kept in %3.")
                          .arg(detail, session_->countText(), tempPath_));
        return;
    case TransferSession::Outcome::Completed:
        // Checked while the user reads that the transfer is over.
        checked_.reset();
        ahead_.end();
        check_->start(tempPath_, filecheck::Budget::DefaultLimit, {}, &ahead_);
        messages_->information(this, texts::completed());
        announced_ = true;
        showResultsWhenChecked();
        return;
    }
}

void QL_Main::showResultsWhenChecked()
{
    if (!announced_ || !checked_)
        return;
    announced_ = false;
    warnIfDamaged(*checked_);
    checked_.reset();
    ShowResults(session_->countText(), session_->elapsedSeconds());
}

void QL_Main::warnIfDamaged(const filecheck::Report& report)
{
    // A raw line has no checksum: the file's own structure and the port's error counts are all
    // there is to tell a complete file from one cut short or garbled. Silent when all is well.
    verdict::Facts facts;
    facts.report = report;
    facts.bytes = facts.got = session_->bytesReceived();
    facts.lineErrors = session_->lineErrors();
    if (const QStringList problems = verdict::judge(facts).warnings; !problems.isEmpty())
        messages_->exclamation(this, problems.join(QStringLiteral("\n\n")));
}

void QL_Main::ShowResults(const QString& countText, qint64 elapsedSeconds)
{
    if (!stats_) {
        stats_ = new Stats(tempPath_, *messages_, *savePrompt_, *viewer_);
        connect(stats_, &Stats::left, this, &QL_Main::returnFromStats);
        // The received file is gone from the temporary file: another Quayline may use it.
        connect(stats_, &Stats::saved, this, [this] { tempfile::unlock(tempLock_); });
    }
    stats_->show();
    // The transfer is over: the settings look as they did before it, only Command1 stays
    // grey. The window refuses input until the statistics window is left, without being
    // drawn disabled.
    for (QWidget* control : {static_cast<QWidget*>(List1), static_cast<QWidget*>(C_Port),
                             static_cast<QWidget*>(EOF_Timeout)})
        control->setEnabled(true);
    Command1->setPalette(look::ownColours(QApplication::palette(Command1)));
    setPalette(look::unchangedWhenDisabled(palette()));
    setEnabled(false);
    stats_->activateWindow();
    stats_->setFocus(Qt::OtherFocusReason);
    stats_->setResults(countText, elapsedSeconds);
}

void QL_Main::returnFromStats()
{
    setPalette(QPalette());
    Command1->setPalette(QPalette());
    setEnabled(true);
    setCommandRunning(false);
    if (stats_)
        stats_->hide();
    activateWindow();
    restoreFocus();
}

void QL_Main::restoreFocus()
{
    // To the control that had it when the command started, as the window had it then.
    QWidget* control = focusBeforeCommand_;
    if (!control || !isAncestorOf(control) || !control->isEnabled() || !control->isVisible())
        control = Command1;
    control->setFocus(Qt::ActiveWindowFocusReason);
}

Stats* QL_Main::stats() const
{
    return stats_.data();
}
