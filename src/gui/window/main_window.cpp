#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>

#include "window/application.h"
#include "window/desktop_notifier.h"
#include "window/window_placement.h"
#include "widgets/folder_tree_widget.h"
#include "widgets/new_folder_dialog.h"
#include "shell/log_line.h"

namespace diskferry {

namespace {

const QFont kWindowFont(QStringLiteral("Tahoma"), 8);
const QFont kButtonFont(QStringLiteral("Arial"), 9);
const QFont kFieldFont(QStringLiteral("Tahoma"), 9);

template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QLatin1String(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                    int height) {
  auto* b = place<QPushButton>(parent, name, left, top, width, height);
  b->setText(caption);
  b->setFont(kButtonFont);
  return b;
}

// A bar whose maximum is 0 (a transfer of unknown size) is drawn as an empty bar, not as the
// busy animation that the styles show for that range.
class PlainProgressStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        bar && bar->minimum == 0 && bar->maximum == 0) {
      QStyleOptionProgressBar plain(*bar);
      plain.maximum = 1;
      plain.progress = 0;
      QProxyStyle::drawControl(element, &plain, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

QProgressBar* progressBar(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* bar = place<QProgressBar>(parent, name, left, top, width, height);
  auto* style = new PlainProgressStyle(bar->style()->name());
  style->setParent(bar);
  bar->setStyle(style);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

// A log that is empty to the eye may hold one empty line: the document shows both alike, so its
// first block is marked once a line has been written into it, and the next line then goes below.
constexpr int kWrittenLine = 1;

void appendLogLine(QPlainTextEdit& memo, const QString& line) {
  QTextDocument* document = memo.document();
  if (document->isEmpty() && document->firstBlock().userState() == kWrittenLine) {
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(line);
  } else {
    memo.appendPlainText(line);
  }
  document->lastBlock().setUserState(kWrittenLine);
}

}  // namespace

TfrmYaDisk::TfrmYaDisk(Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      OAuth2Authenticator1(settings),
      m_settings(std::move(settings)),
      m_runNotifier(std::make_unique<DesktopNotifier>()) {
  setObjectName(QStringLiteral("frmYaDisk"));
  setWindowTitle(QStringLiteral("Настройка доступа к Яндекс Диску"));
  setFont(kWindowFont);
  setFixedSize(932, 507);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  createControls();
  nameControls();
  wireHandlers();
  resetState();

  idHTTP.setEvents(this);
  idHTTP.setCaFile(m_settings.caFile);
  // The token request goes on the one client's engine, with its trust, time-outs and Stop.
  OAuth2Authenticator1.transport = &idHTTP;

  Form2 = new TForm2(this);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(windowPlacement(size(), screen->availableGeometry()));
}

TfrmYaDisk::~TfrmYaDisk() { idHTTP.setEvents(nullptr); }

void TfrmYaDisk::createControls() {
  lblListFolders = place<QLabel>(this, "lblListFolders", 8, 74, 378, 14);
  lblListFolders->setText(QStringLiteral("Выберите конечную папку куда будет выполняться копирование:"));
  lblListFolders->setFont(kFieldFont);

  Image1 = place<QLabel>(this, "Image1", 496, 8, 65, 64);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(QPixmap(QStringLiteral(":/diskferry/emblem.png"))
                        .scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

  Label1 = place<QLabel>(this, "Label1", 656, 360, 38, 15);
  Label1->setText(QStringLiteral("Label1"));
  Label1->setFont(kButtonFont);

  Memo1 = place<QPlainTextEdit>(this, "Memo1", 8, 288, 603, 149);
  Memo1->setReadOnly(true);
  Memo1->setFont(kFieldFont);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);

  cmbConnectYandex = button(this, "cmbConnectYandex", QStringLiteral("Авторизация..."), 8, 8, 385, 25);
  cmbConnectYandex->setDefault(true);
  Button3 = button(this, "Button3", QStringLiteral("Start"), 183, 443, 130, 30);
  PrBar = progressBar(this, "PrBar", 696, 231, 157, 17);
  Button4 = button(this, "Button4", QStringLiteral("Create Folders"), 744, 310, 145, 25);

  ListBoxYandexDisk = place<QListWidget>(this, "ListBoxYandexDisk", 640, 39, 249, 186);
  ListBoxYandexDisk->setFont(kButtonFont);

  Edit1 = place<QLineEdit>(this, "Edit1", 696, 284, 177, 21);
  Edit1->setText(QStringLiteral("Edit1"));

  Edit2 = place<QLineEdit>(this, "Edit2", 8, 256, 603, 22);
  Edit2->setReadOnly(true);
  Edit2->setFont(kFieldFont);

  TreeViewYaDisk = place<FolderTreeWidget>(this, "TreeViewYaDisk", 8, 94, 603, 156);
  TreeViewYaDisk->setFont(kFieldFont);
  TreeViewYaDisk->setToolTip(QStringLiteral("Для создания новой папки нажмите правую кнопку мыши"));

  Button1 = button(this, "Button1", QStringLiteral("Обновить соединение"), 8, 39, 233, 25);
  Button2 = button(this, "Button2", QStringLiteral("&Выбрать папку"), 8, 443, 161, 30);
  Button2->setDefault(true);
  Button5 = button(this, "Button5", QStringLiteral("Stop"), 463, 443, 148, 30);
  ProgressBarCurrent = progressBar(this, "ProgressBarCurrent", 8, 479, 289, 17);
  ProgressBarTotal = progressBar(this, "ProgressBarTotal", 303, 479, 308, 17);
  Button6 = button(this, "Button6", QStringLiteral("Pause"), 319, 443, 138, 30);
  Button6->setCheckable(true);  // looks pressed while paused

  PopupMenu1 = new QMenu(TreeViewYaDisk);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  N1 = PopupMenu1->addAction(QStringLiteral("&Создать новую папку..."));
  N1->setObjectName(QStringLiteral("N1"));

  PopupMenu2 = new QMenu(Memo1);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  N2 = PopupMenu2->addAction(QStringLiteral("&Очистить журнал"));
  N2->setObjectName(QStringLiteral("N2"));

  // Only these take the keyboard focus, in this order.
  for (QWidget* w : std::initializer_list<QWidget*>{lblListFolders, Image1, Label1, PrBar, ProgressBarCurrent,
                                                     ProgressBarTotal})
    w->setFocusPolicy(Qt::NoFocus);
  const QWidget* order[] = {cmbConnectYandex, Button1, TreeViewYaDisk, Edit2,  Memo1,  Button2,
                            Button3,          Button4, ListBoxYandexDisk, Edit1, Button5, Button6};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));

  // The window sees every key before the focused control.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// What assistive technologies say of each control. The captions are the program's own and stay as they
// are; the names say in the log's language what each control is, the descriptions what it does. Label1
// and lblListFolders are named by their captions.
void TfrmYaDisk::nameControls() {
  const struct {
    QWidget* control;
    const char* name;
    const char* description;  // nullptr: none beyond the name
  } controls[] = {
      {Image1, "Эмблема программы", nullptr},
      {Label1, nullptr, "Сколько файлов списка скопировано"},
      {Memo1, "Журнал", "Сообщения о ходе работы и ошибках"},
      {cmbConnectYandex, "Авторизация", "Войти в Яндекс Диск и прочитать его папки"},
      {Button3, "Начать копирование", "Скопировать файлы из list.txt в выбранную папку"},
      {PrBar, "Дополнительный индикатор", "Программа его не заполняет"},
      {Button4, "Создать тестовые папки", "Создать на Диске папку cedar256 и в ней cedar333"},
      {ListBoxYandexDisk, "Дополнительный список", "Программа в него ничего не выводит"},
      {Edit1, "Дополнительное поле", "Программа его не читает"},
      {Edit2, "Конечная папка", "Папка Диска, куда будут скопированы файлы"},
      {TreeViewYaDisk, "Папки Яндекс Диска", nullptr},
      {Button1, "Обновить соединение", "Заново прочитать папки Диска"},
      {Button2, "Выбрать папку", "Закрыть окно"},
      {Button5, "Остановить", "Прервать идущее копирование или запрос"},
      {ProgressBarCurrent, "Ход текущей передачи", nullptr},
      {ProgressBarTotal, "Ход копирования списка", nullptr},
      {Button6, "Пауза", "Приостановить или продолжить копирование"},
  };
  for (const auto& [control, name, description] : controls) {
    if (name) control->setAccessibleName(QString::fromUtf8(name));
    if (description) control->setAccessibleDescription(QString::fromUtf8(description));
  }
  // The tree's tooltip says how to make a folder; a tree view does not pass its tooltip on as others do.
  TreeViewYaDisk->setAccessibleDescription(TreeViewYaDisk->toolTip());
}

void TfrmYaDisk::wireHandlers() {
  const auto click = [this](QPushButton* button, void (TfrmYaDisk::*handler)()) {
    connect(button, &QPushButton::clicked, this, guarded([this, handler] { (this->*handler)(); }));
  };
  click(cmbConnectYandex, &TfrmYaDisk::cmbConnectYandexClick);
  click(Button1, &TfrmYaDisk::Button1Click);
  click(Button2, &TfrmYaDisk::Button2Click);
  click(Button3, &TfrmYaDisk::Button3Click);
  click(Button4, &TfrmYaDisk::Button4Click);
  click(Button5, &TfrmYaDisk::Button5Click);
  click(Button6, &TfrmYaDisk::Button6Click);
  connect(N1, &QAction::triggered, this, guarded([this] { N1Click(); }));
  connect(N2, &QAction::triggered, this, guarded([this] { N2Click(); }));
  connect(Memo1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(Memo1->viewport()->mapToGlobal(at)); });
  connect(TreeViewYaDisk, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(TreeViewYaDisk->viewport()->mapToGlobal(at)); });
  connect(TreeViewYaDisk, &QTreeWidget::itemExpanded, this,
          guarded([this](QTreeWidgetItem* node) { TreeViewYaDiskExpanding(node); }));
  connect(TreeViewYaDisk, &QTreeWidget::currentItemChanged, this,
          guarded([this](QTreeWidgetItem* current) { TreeViewYaDiskChange(current); }));
}

// Texts from outside are part of many lines; none of them may break a line or forge one.
void TfrmYaDisk::log(const QString& line) { appendLogLine(*Memo1, oneLogLine(line)); }

// The window's initial state, set once at construction, so that it stands before the window is first
// active. Unreleased memory is reported at shut-down by the sanitizer build's leak checker.
void TfrmYaDisk::resetState() {
  ListIndexExpanding.reset();
  Memo1->clear();
  Memo1->setEnabled(false);
  TreeViewYaDisk->clear();
  TreeViewYaDisk->setEnabled(false);
  Edit2->clear();
  Edit2->setEnabled(false);
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  lblListFolders->setEnabled(false);
  FlsConnect = false;
  FlsStopCopy = false;
  FlsPause = false;
  idHTTP.setReadTimeout(30000);
  idHTTP.setConnectTimeout(30000);
}

// Only what has to wait for the window to be active: the focus. The first activation can come late
// (a loaded machine, no window manager), inside a command that runs already or after one; the state
// such a command uses or has made is left alone, and a focus it has placed too.
void TfrmYaDisk::FormActivate() {
  if (m_activated) return;  // once per run: coming back from a dialog changes nothing
  m_activated = true;
  if (!focusWidget()) cmbConnectYandex->setFocus(Qt::ActiveWindowFocusReason);
}

void TfrmYaDisk::FormClose() { ListIndexExpanding.reset(); }

bool TfrmYaDisk::FormKeyPress(QKeyEvent* key) {
  if (key->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;

  QWidget* focused = QApplication::focusWidget();
  if (auto* pressed = qobject_cast<QPushButton*>(focused); pressed && pressed->window() == this) {
    pressed->click();
    return true;
  }
  const bool routed = focused == TreeViewYaDisk || focused == Edit2 || focused == Edit1 ||
                      focused == ListBoxYandexDisk;
  if (!routed) return false;
  for (QPushButton* defaultButton : {cmbConnectYandex, Button2}) {
    if (defaultButton->isEnabled() && defaultButton->isVisible()) {
      defaultButton->click();
      break;
    }
  }
  return true;
}

void TfrmYaDisk::N2Click() { Memo1->clear(); }

void TfrmYaDisk::Button2Click() { close(); }

void TfrmYaDisk::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// A command that runs when the window is closed goes on to its end with the window on screen, where
// Pause and Stop stay at hand (a paused command would otherwise wait for ever with nothing left to
// lift the pause); the window closes, and so ends the program, once the command has returned to the
// message loop. FormClose runs at once, and only for the first request.
void TfrmYaDisk::closeEvent(QCloseEvent* event) {
  if (!m_closeRequested) {
    m_closeRequested = true;
    FormClose();
  }
  if (m_runningCommands > 0) {
    event->ignore();
    return;
  }
  m_closeRequested = false;
  QWidget::closeEvent(event);
}

void TfrmYaDisk::commandsEnded() {
  if (m_closeRequested) QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

bool TfrmYaDisk::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this && FormKeyPress(static_cast<QKeyEvent*>(event))) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace diskferry
