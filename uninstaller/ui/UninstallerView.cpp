/*
 * Builds the uninstaller's widget tree once in the constructor: a header, a sidebar of phase rows,
 * and a main area with status, failure text and footer buttons. Pointers to the changing widgets
 * are kept, and refresh rewrites all of them from the model whenever any of six model signals
 * fires or the palette changes. Return/Enter and the Uninstall button lead to requestConfirmation,
 * whose window-modal dialog starts the model's run. Escape, Cancel and Close go to the terminator.
 * The model's running and completed flags decide which buttons are visible and which shortcuts
 * act.
 */
#include "UninstallerView.h"

#include "BusyIndicator.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace varnel::uninstaller {

namespace {

constexpr int statusIconSize = 42;
constexpr int rowIconSize = 16;
constexpr int progressSteps = 1000;

// For example, a 10 pt base at factor 1.35 gives 13.5 pt.
QFont scaledFont(const QFont& base, qreal factor, bool bold)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QFrame* divider(QFrame::Shape shape)
{
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    // The line is drawn in the palette's Mid colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void fillBackground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without auto-fill, the Window colour set above would not be painted behind the widget.
    widget->setAutoFillBackground(true);
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    // Both text roles are set, so the colour applies whichever role the label's style paints with.
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// Centres `widget` and lets it grow up to its maximum width, so wrapped text
// uses the whole width it may have.
QHBoxLayout* centeredColumn(QWidget* widget)
{
    // Only the horizontal policy changes; the widget keeps its vertical behaviour.
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    auto* row = new QHBoxLayout;
    // The widget has stretch 1 and the spacers have 0, so the widget takes the extra width up to
    // its maximum. Any width left beyond that goes to the two spacers, which keeps it centred.
    row->addStretch(0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

}  // namespace

UninstallerView::UninstallerView(UninstallPlatform platform, QWidget* parent)
    : QWidget(parent), model_(platform), terminator_(platform.terminator)
{
    setObjectName(QStringLiteral("uninstallerView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(QFrame::HLine));
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(buildSidebar());
    body->addWidget(divider(QFrame::VLine));
    body->addWidget(buildMainArea(), 1);
    layout->addLayout(body, 1);

    // Both the main Return key and the keypad Enter key trigger the same default action.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &UninstallerView::defaultAction);
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &UninstallerView::cancelAction);

    // Every listed model change triggers a full refresh. Refresh sets everything from the current
    // model state, so several signals in a row only repaint.
    for (const auto changed :
         {&UninstallModel::phaseChanged, &UninstallModel::statusChanged, &UninstallModel::progressChanged,
          &UninstallModel::isRunningChanged, &UninstallModel::completedChanged, &UninstallModel::failureChanged}) {
        connect(&model_, changed, this, &UninstallerView::refresh);
    }
    // Labels, icons and buttons are empty or all visible until this first pass.
    refresh();
}

UninstallerView::~UninstallerView() = default;

QWidget* UninstallerView::buildHeader()
{
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(22, 16, 22, 16);
    layout->setSpacing(8);
    headerTitle_ = new QLabel;
    headerTitle_->setObjectName(QStringLiteral("headerTitle"));
    headerTitle_->setFont(scaledFont(font(), 1.35, true));
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // Progress is scaled to 1000 steps, so a fraction of 0.4567 shows as qRound(456.7) = 457.
    progressBar_->setRange(0, progressSteps);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    layout->addWidget(headerTitle_, 0, Qt::AlignLeft);
    layout->addWidget(progressBar_);
    return header;
}

QWidget* UninstallerView::buildSidebar()
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(205);
    fillBackground(sidebar, controlBackground(palette()));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);
    // Each row's slot is the phase's enum value. refresh compares these indices with the model's
    // current phase.
    for (const auto phase : UninstallModel::allPhases) {
        const auto index = static_cast<size_t>(phase);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("phaseRow%1").arg(index));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        // The icon stays blank here; refresh chooses it from the model's phase.
        phaseRows_[index].icon = new QLabel;
        phaseRows_[index].icon->setObjectName(QStringLiteral("icon"));
        phaseRows_[index].title = new QLabel(UninstallModel::title(phase));
        phaseRows_[index].title->setObjectName(QStringLiteral("title"));
        rowLayout->addWidget(phaseRows_[index].icon);
        rowLayout->addWidget(phaseRows_[index].title, 1);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    auto* brand = new QWidget;
    brand->setObjectName(QStringLiteral("brandLabel"));
    auto* brandLayout = new QHBoxLayout(brand);
    brandLayout->setContentsMargins(0, 0, 0, 0);
    brandLayout->setSpacing(8);
    brandIcon_ = new QLabel;
    brandIcon_->setObjectName(QStringLiteral("icon"));
    auto* brandTitle = new QLabel(QStringLiteral("Varnel"));
    brandTitle->setObjectName(QStringLiteral("title"));
    brandTitle->setFont(scaledFont(font(), 1.0, true));
    brandLayout->addWidget(brandIcon_);
    brandLayout->addWidget(brandTitle, 1);
    layout->addWidget(brand);
    return sidebar;
}

QWidget* UninstallerView::buildMainArea()
{
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* status = new QWidget;
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setSpacing(12);
    statusLayout->setContentsMargins(16, 16, 16, 16);
    statusIcon_ = new QLabel;
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    // Decoration only: screen readers get the title below.
    statusIcon_->setAccessibleName(QString());
    statusIcon_->setAccessibleDescription(QString());
    statusTitle_ = new QLabel;
    statusTitle_->setObjectName(QStringLiteral("statusTitle"));
    statusTitle_->setFont(scaledFont(font(), 1.35, true));
    statusTitle_->setAlignment(Qt::AlignCenter);
    statusText_ = new QLabel;
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setAlignment(Qt::AlignCenter);
    statusText_->setWordWrap(true);
    statusText_->setMaximumWidth(390);
    setTextColor(statusText_, tintColor(Tint::secondary, palette()));

    failureText_ = new QLabel;
    failureText_->setObjectName(QStringLiteral("failureText"));
    failureText_->setFont(scaledFont(font(), 0.95, false));
    failureText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    failureText_->setWordWrap(true);
    // Failure text is never read as rich text, and it can be selected so it may be copied.
    failureText_->setTextFormat(Qt::PlainText);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(failureText_, tintColor(Tint::red, palette()));
    // A long debug trace scrolls instead of pushing the buttons out of the window.
    failureArea_ = new QScrollArea;
    failureArea_->setObjectName(QStringLiteral("failureArea"));
    failureArea_->setWidget(failureText_);
    // The label follows the viewport's width, so it wraps rather than scrolling sideways. Its
    // height grows, and the area scrolls vertically.
    failureArea_->setWidgetResizable(true);
    failureArea_->setFrameShape(QFrame::NoFrame);
    failureArea_->setMaximumWidth(430);
    failureArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the viewport and the label are left unfilled, so the window background shows through
    // the scroll area.
    failureArea_->viewport()->setAutoFillBackground(false);
    failureText_->setAutoFillBackground(false);

    busyBox_ = new QWidget;
    auto* busyLayout = new QVBoxLayout(busyBox_);
    busyLayout->setContentsMargins(0, 4, 0, 0);
    busyIndicator_ = new BusyIndicator;
    busyIndicator_->setObjectName(QStringLiteral("busyIndicator"));
    busyLayout->addWidget(busyIndicator_, 0, Qt::AlignHCenter);

    statusLayout->addWidget(statusIcon_, 0, Qt::AlignHCenter);
    statusLayout->addWidget(statusTitle_, 0, Qt::AlignHCenter);
    statusLayout->addLayout(centeredColumn(statusText_));
    // Stretch 1 gives the failure area any spare height in the status column.
    statusLayout->addLayout(centeredColumn(failureArea_), 1);
    statusLayout->addWidget(busyBox_, 0, Qt::AlignHCenter);

    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("footer"));
    fillBackground(footer, barBackground(palette()));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 16, 16, 16);
    footerNote_ = new QLabel;
    footerNote_->setObjectName(QStringLiteral("footerNote"));
    footerNote_->setFont(scaledFont(font(), 0.85, false));
    setTextColor(footerNote_, tintColor(Tint::secondary, palette()));
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setToolTip(QStringLiteral("Esc"));
    uninstallButton_ = new QPushButton(QStringLiteral("Uninstall\u2026"));
    uninstallButton_->setObjectName(QStringLiteral("uninstallButton"));
    // Uninstall and Close are both default buttons. refresh never shows them together: Close only
    // when completed, Uninstall only when neither completed nor running.
    uninstallButton_->setDefault(true);
    QPalette destructive = uninstallButton_->palette();
    destructive.setColor(QPalette::ButtonText, tintColor(Tint::red, palette()));
    uninstallButton_->setPalette(destructive);
    closeButton_ = new QPushButton(QStringLiteral("Close"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setDefault(true);
    // Cancel and Close both end the application through the terminator.
    connect(cancelButton_, &QPushButton::clicked, this, &UninstallerView::terminateApplication);
    connect(uninstallButton_, &QPushButton::clicked, this, &UninstallerView::requestConfirmation);
    connect(closeButton_, &QPushButton::clicked, this, &UninstallerView::terminateApplication);
    footerLayout->addWidget(footerNote_);
    footerLayout->addStretch(1);
    footerLayout->addWidget(cancelButton_);
    footerLayout->addWidget(uninstallButton_);
    footerLayout->addWidget(closeButton_);

    // Equal stretches above and below centre the status block vertically above the footer.
    layout->addStretch(1);
    layout->addWidget(status);
    layout->addStretch(1);
    layout->addWidget(divider(QFrame::HLine));
    layout->addWidget(footer);
    return area;
}

void UninstallerView::setSymbol(QLabel* label, Symbol symbol, Tint tint, int size)
{
    label->setProperty("symbol", symbolName(symbol));
    label->setProperty("tint", tintName(tint));
    // The pixmap is rebuilt on each call with the current palette and device pixel ratio. The
    // label is fixed to the logical size.
    label->setPixmap(symbolPixmap(symbol, tintColor(tint, palette()), size, devicePixelRatioF()));
    label->setFixedSize(size, size);
}

void UninstallerView::refresh()
{
    const bool running = model_.isRunning();
    const bool completed = model_.completed();
    const auto& failure = model_.failure();

    headerTitle_->setText(running ? QStringLiteral("Uninstalling Varnel") : QStringLiteral("Varnel Uninstaller"));
    progressBar_->setValue(qRound(model_.progress() * progressSteps));

    // Rows before the current phase get a filled checkmark, the current one a filled circle, and
    // later ones an outline in secondary. For example, with phase 2, rows 0–1 are checked, row 2
    // is filled, and rows 3–4 are outlines.
    const int current = static_cast<int>(model_.phase());
    for (int index = 0; index < static_cast<int>(phaseRows_.size()); ++index) {
        if (index < current) {
            setSymbol(phaseRows_[index].icon, Symbol::checkmarkCircleFill, Tint::accent, rowIconSize);
        } else if (index == current) {
            setSymbol(phaseRows_[index].icon, Symbol::circleFill, Tint::accent, rowIconSize);
        } else {
            setSymbol(phaseRows_[index].icon, Symbol::circle, Tint::secondary, rowIconSize);
        }
    }
    setSymbol(brandIcon_, Symbol::shieldFill, Tint::accent, rowIconSize);

    // Completion takes precedence over a failure, and a failure over the plain accent.
    const Tint statusTint = completed ? Tint::green : failure ? Tint::red : Tint::accent;
    setSymbol(statusIcon_, completed ? Symbol::checkmarkCircleFill : Symbol::trash, statusTint, statusIconSize);
    // The status title is chosen in this order: completed, then running, then idle.
    statusTitle_->setText(completed ? QStringLiteral("Uninstallation Complete")
                          : running ? UninstallModel::title(model_.phase())
                                    : QStringLiteral("Uninstall Varnel"));
    statusText_->setText(model_.status());
    // With no failure the text is cleared and the area hidden, so no stale trace remains.
    failureText_->setText(failure.value_or(QString()));
    failureArea_->setVisible(failure.has_value());
    busyBox_->setVisible(running);

    footerNote_->setText(completed ? QStringLiteral("Varnel and its data were removed.")
                                   : QStringLiteral("Administrator approval is required."));
    closeButton_->setVisible(completed);
    // Idle shows Cancel and Uninstall, running shows no buttons, and completed shows only Close.
    cancelButton_->setVisible(!completed && !running);
    uninstallButton_->setVisible(!completed && !running);
}

void UninstallerView::changeEvent(QEvent* event)
{
    // A new theme brings new colours: redraw the icons and tinted texts.
    if (event->type() == QEvent::PaletteChange) {
        // These text colours were fixed when the widgets were built, so they are taken again from
        // the new palette. refresh then redraws every icon in the new tints.
        setTextColor(statusText_, tintColor(Tint::secondary, palette()));
        setTextColor(footerNote_, tintColor(Tint::secondary, palette()));
        setTextColor(failureText_, tintColor(Tint::red, palette()));
        refresh();
    }
    QWidget::changeEvent(event);
}

void UninstallerView::setConfirmed(bool confirmed)
{
    // The signal fires only on a real change.
    if (confirmed_ != confirmed) {
        confirmed_ = confirmed;
        emit confirmedChanged();
    }
}

void UninstallerView::requestConfirmation()
{
    // No dialog opens during or after a run, or while one is already open. dialog_ is a QPointer
    // and turns null once the dialog deletes itself on close.
    if (model_.isRunning() || model_.completed() || dialog_) {
        return;
    }
    auto* dialog = new QMessageBox(this);
    dialog_ = dialog;
    dialog->setObjectName(QStringLiteral("confirmationDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and opened with open() rather than exec(), so this call returns at once and the
    // outcome arrives through signals.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setWindowTitle(QStringLiteral("Permanently remove Varnel?"));
    dialog->setText(QStringLiteral("<b>Permanently remove Varnel?</b>"));
    dialog->setInformativeText(
        QStringLiteral("This permanently deletes Varnel\u2019s quarantine, security history, "
                       "settings, baselines, and all installed protection components."));
    QPushButton* uninstall = dialog->addButton(QStringLiteral("Uninstall Varnel"), QMessageBox::DestructiveRole);
    uninstall->setObjectName(QStringLiteral("confirmUninstallButton"));
    QPalette destructive = uninstall->palette();
    destructive.setColor(QPalette::ButtonText, tintColor(Tint::red, palette()));
    uninstall->setPalette(destructive);
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancelButton"));
    dialog->setEscapeButton(cancel);
    // Cancel is both the default and the escape button, so Return or Escape in the dialog never
    // starts the removal.
    dialog->setDefaultButton(cancel);
    // Only the destructive button starts the run. Any way of closing the dialog then clears
    // confirmed_ through finished.
    connect(uninstall, &QPushButton::clicked, this, [this] { model_.startUninstall(); });
    connect(dialog, &QMessageBox::finished, this, [this] { setConfirmed(false); });
    // confirmed_ is set before the dialog opens, so it is true for as long as the dialog is
    // showing.
    setConfirmed(true);
    dialog->open();
}

void UninstallerView::terminateApplication()
{
    terminator_.requestTermination();
}

void UninstallerView::defaultAction()
{
    // Return closes the application once the run has completed, asks for confirmation when idle,
    // and does nothing while running.
    if (model_.completed()) {
        terminateApplication();
    } else if (!model_.isRunning()) {
        requestConfirmation();
    }
}

void UninstallerView::cancelAction()
{
    // Escape quits only when idle, so it cannot interrupt a run or close the completion screen.
    if (!model_.completed() && !model_.isRunning()) {
        terminateApplication();
    }
}

}  // namespace varnel::uninstaller
