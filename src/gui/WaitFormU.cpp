/*
 * Shows one wait window over a running operation and takes it down again. ShowWait disables the
 * owner form, builds a TWaitForm under the main window, centres it and starts two timers: one
 * steps the picture through frames drawn at run time, the other refreshes the elapsed time and
 * bytes written. The file-scope QPointer WaitWindow holds the window shown and turns null by
 * itself if Qt destroys the form. The form refuses to close until HideWait sets Releasing_, so
 * only HideWait ends the wait.
 */
#include "WaitFormU.h"

#include "OperationFlows.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace Kelvara {

namespace {

constexpr int FrameCount = 4;
// About fifteen frames a second; one pass through the four frames takes 264 milliseconds.
constexpr int FrameInterval = 66;
constexpr int ProgressInterval = 500;

QPointer<TWaitForm> WaitWindow;

// One frame: a database drawn as a stack of four disks, the disk Lit in a brighter colour.
QPixmap DrawWaitFrame(int Size, int Lit) {
    // The disks are laid out on a 32-unit grid, and Scale stretches it to Size, e.g. 2.0 for a
    // 64-pixel frame.
    const qreal Scale = Size / 32.0;
    QPixmap Frame(Size, Size);
    Frame.fill(Qt::transparent);
    QPainter Painter(&Frame);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.scale(Scale, Scale);
    const QColor Outline(34, 62, 112);
    const QColor Dim(150, 172, 205);
    const QColor Bright(255, 170, 20);
    const qreal Left = 5, Width = 22, DiskHeight = 6, Step = 6, Top = 3;
    // From the bottom disk up, so that each lid covers the body beneath it.
    for (int Disk = FrameCount - 1; Disk >= 0; --Disk) {
        // Disks sit 6 units apart from Top: Y is 3, 9, 15 and 21 for disks 0 to 3.
        const qreal Y = Top + Disk * Step;
        const QColor Fill = Disk == Lit ? Bright : Dim;
        QPainterPath Body;
        Body.moveTo(Left, Y + DiskHeight / 2);
        Body.lineTo(Left, Y + DiskHeight / 2 + Step);
        // Lower half of the ellipse one Step down: the sweep starts at the left point and turns
        // through the bottom to the right point.
        Body.arcTo(QRectF(Left, Y + Step, Width, DiskHeight), 180, 180);
        Body.lineTo(Left + Width, Y + DiskHeight / 2);
        Body.closeSubpath();
        Painter.setPen(QPen(Outline, 1.0));
        Painter.setBrush(Fill.darker(115));
        Painter.drawPath(Body);
        Painter.setBrush(Fill);
        Painter.drawEllipse(QRectF(Left, Y, Width, DiskHeight));
    }
    return Frame;
}

} // namespace

// ---- TAnimatedImage

TAnimatedImage::TAnimatedImage(QWidget* Parent) : QWidget(Parent), Frames_(WaitFrames(32)), Timer_(new QTimer(this)) {
    setFixedSize(32, 32);
    Timer_->setInterval(FrameInterval);
    Timer_->setTimerType(Qt::PreciseTimer);
    connect(Timer_, &QTimer::timeout, this, [this] {
        // With four frames the index runs 0, 1, 2, 3 and wraps to 0.
        Frame_ = (Frame_ + 1) % NumGlyphs();
        update();
    });
}

std::vector<QPixmap> TAnimatedImage::WaitFrames(int Size) {
    std::vector<QPixmap> Frames;
    for (int N = 0; N < FrameCount; ++N)
        Frames.push_back(DrawWaitFrame(Size, N));
    return Frames;
}

void TAnimatedImage::SetInterval(int Milliseconds) {
    Timer_->setInterval(Milliseconds);
}

int TAnimatedImage::Interval() const {
    return Timer_->interval();
}

void TAnimatedImage::Start() {
    Timer_->start();
}

void TAnimatedImage::Stop() {
    Timer_->stop();
}

bool TAnimatedImage::Active() const {
    return Timer_->isActive();
}

void TAnimatedImage::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.drawPixmap(0, 0, Frames_.at(static_cast<std::size_t>(Frame_)));
}

// ---- TWaitForm

TWaitForm::TWaitForm(QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), lblInfo_(new QLabel(this)),
      lblProgress_(new QLabel(this)), Image_(new TAnimatedImage(this)), ProgressTimer_(new QTimer(this)) {
    setObjectName("WaitForm");
    setWindowTitle("Ожидайте");
    // Closing does not delete the form; HideWait deletes it itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    lblInfo_->setObjectName("lblInfo");
    lblProgress_->setObjectName("lblProgress");
    Image_->setObjectName("JvAnimatedImage");
    auto* Layout = new QGridLayout(this);
    Layout->setContentsMargins(8, 16, 16, 8);
    Layout->setHorizontalSpacing(16);
    Layout->setVerticalSpacing(4);
    Layout->addWidget(Image_, 0, 0, 2, 1, Qt::AlignTop);
    Layout->addWidget(lblInfo_, 0, 1);
    Layout->addWidget(lblProgress_, 1, 1);
    Layout->setColumnStretch(1, 1);
    Layout->setRowStretch(2, 1);
    ProgressTimer_->setInterval(ProgressInterval);
    connect(ProgressTimer_, &QTimer::timeout, this, &TWaitForm::UpdateProgress);
}

TWaitForm::~TWaitForm() = default;

QString TWaitForm::ElapsedText(qint64 Milliseconds) {
    const qint64 Seconds = Milliseconds / 1000;
    // Example: 3725000 ms is 3725 s, so 1 hour, 2 minutes and 5 seconds, shown as 1:02:05; 65000
    // ms is 1:05, with the minutes unpadded below an hour.
    const qint64 Hours = Seconds / 3600, Minutes = Seconds / 60 % 60, Rest = Seconds % 60;
    if (Hours > 0)
        return QString("%1:%2:%3").arg(Hours).arg(Minutes, 2, 10, QChar('0')).arg(Rest, 2, 10, QChar('0'));
    return QString("%1:%2").arg(Minutes).arg(Rest, 2, 10, QChar('0'));
}

QString TWaitForm::BytesText(long long Bytes) {
    const double Value = static_cast<double>(Bytes);
    QString Text;
    if (Bytes < 1024)
        Text = QString::number(Bytes) + " байт";
    else if (Bytes < 1024 * 1024)
        Text = QString::number(Value / 1024, 'f', 1) + " КБ";
    else if (Bytes < 1024LL * 1024 * 1024)
        Text = QString::number(Value / (1024 * 1024), 'f', 1) + " МБ";
    else
        Text = QString::number(Value / (1024.0 * 1024 * 1024), 'f', 2) + " ГБ";
    // The point becomes a comma: 1536 bytes gives 1536 / 1024 = 1.5, shown as 1,5 with the
    // kilobyte suffix.
    return Text.replace('.', ',');
}

void TWaitForm::UpdateProgress() {
    QString Text = "Прошло: " + ElapsedText(Elapsed_.elapsed());
    if (Progress_) {
        const long long Bytes = Progress_->BytesWritten();
        // A negative count is left out, leaving only the elapsed time.
        if (Bytes >= 0)
            Text += "   Записано: " + BytesText(Bytes);
    }
    lblProgress_->setText(Text);
}

void TWaitForm::closeEvent(QCloseEvent* Event) {
    // Without Releasing_ the close box and any other close request are ignored.
    if (Releasing_)
        Event->accept();
    else
        Event->ignore();
}

void TWaitForm::keyPressEvent(QKeyEvent* Event) {
    // Not even Escape ends the wait.
    Event->accept();
}

// ---- ShowWait and HideWait

TWaitForm* ShowWait(QWidget* Owner, const QString& Info) {
    // At most one wait window: a previous one is taken down, and its owner enabled again, before
    // the new one is made.
    HideWait();
    // The form goes under the owner's top-level window when the owner has a parent; a null Owner
    // gives a parentless form that is not moved.
    QWidget* Main = Owner && Owner->parentWidget() ? Owner->parentWidget()->window() : Owner;
    auto* Form = new TWaitForm(Main);
    WaitWindow = Form;
    Form->Owner_ = Owner;
    if (Owner)
        Owner->setEnabled(false);
    Form->lblInfo_->setText(Info);
    Form->Elapsed_.start();
    Form->UpdateProgress();
    Form->adjustSize();
    // Never smaller than 379 by 73 pixels, larger if the texts need it.
    Form->setFixedSize(Form->sizeHint().expandedTo(QSize(379, 73)));
    const QWidget* Over = Main ? Main : Owner;
    if (Over)
        Form->move(Over->frameGeometry().center() - QPoint(Form->width() / 2, Form->height() / 2));
    Form->Image_->Start();
    Form->ProgressTimer_->start();
    Form->show();
    Form->raise();
    return Form;
}

void HideWait() {
    TWaitForm* Form = WaitWindow;
    if (!Form)
        return;
    // Cleared first, so CurrentWaitForm no longer returns a form that is being deleted.
    WaitWindow = nullptr;
    Form->Image_->Stop();
    Form->ProgressTimer_->stop();
    // Lets closeEvent accept the close that follows.
    Form->Releasing_ = true;
    Form->close();
    QWidget* Owner = Form->Owner_;
    delete Form;
    if (Owner) {
        Owner->setEnabled(true);
        Owner->activateWindow();
    }
}

TWaitForm* CurrentWaitForm() {
    return WaitWindow;
}

} // namespace Kelvara
