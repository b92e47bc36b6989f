#include "tables/views/DBNavigator.h"

#include "tables/views/DBGrid.h"
#include "widgets/Guard.h"

#include <QPainter>
#include <QPainterPath>

namespace kel {

namespace {

// The glyphs are drawn here rather than taken from a font, so they look the same on every
// desktop.
QIcon glyph(DBNavigator::Button which) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    auto tri = [&](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (which) {
    case DBNavigator::nbFirst:
        p.drawRect(QRectF(4, 4, 2, 8));
        tri({11, 3.5}, {11, 12.5}, {6.5, 8});
        break;
    case DBNavigator::nbPrior: tri({10, 3.5}, {10, 12.5}, {5.5, 8}); break;
    case DBNavigator::nbNext: tri({6, 3.5}, {6, 12.5}, {10.5, 8}); break;
    case DBNavigator::nbLast:
        tri({5, 3.5}, {5, 12.5}, {9.5, 8});
        p.drawRect(QRectF(10, 4, 2, 8));
        break;
    case DBNavigator::nbInsert:
        p.drawRect(QRectF(3, 7, 10, 2));
        p.drawRect(QRectF(7, 3, 2, 10));
        break;
    case DBNavigator::nbDelete: p.drawRect(QRectF(3, 7, 10, 2)); break;
    case DBNavigator::nbEdit: tri({3.5, 11}, {12.5, 11}, {8, 5}); break;
    case DBNavigator::nbPost: {
        QPen pen(Qt::black, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{3, 8}, {6.5, 11.5}, {13, 4}}));
        break;
    }
    case DBNavigator::nbCancel: {
        QPen pen(Qt::black, 2);
        p.setPen(pen);
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    }
    p.end();
    return QIcon(pm);
}

const char* const kNames[DBNavigator::kButtons] = {"First",  "Prior", "Next", "Last",  "Insert",
                                                   "Delete", "Edit",  "Post", "Cancel"};
// What a screen reader says for each button.
const char* const kSpoken[DBNavigator::kButtons] = {
    "Первая запись",    "Предыдущая запись", "Следующая запись",
    "Последняя запись", "Вставить запись",   "Удалить запись",
    "Изменить запись",  "Сохранить запись",  "Отменить изменения"};

} // namespace

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    for (int i = 0; i < kButtons; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(kNames[i]));
        b->setAccessibleName(QString::fromUtf8(kSpoken[i]));
        b->setIcon(glyph(static_cast<Button>(i)));
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
        connectGuarded(b, &QToolButton::clicked, this, &DBNavigator::buttonClicked,
                       static_cast<Button>(i));
        buttons_[i] = b;
    }
    layoutButtons();
}

void DBNavigator::detachTable() {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = nullptr;
    updateButtons();
}

void DBNavigator::setTableModel(TableModel* model) {
    model_ = model;
    connectGuarded(model, &TableModel::tableChanged, this, &DBNavigator::updateButtons);
    updateButtons();
}

void DBNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
}

void DBNavigator::layoutButtons() {
    // The buttons share the width; the remainder goes to the first ones.
    const int w = width() / kButtons;
    int extra = width() - w * kButtons;
    int x = 0;
    for (auto* b : buttons_) {
        const int bw = w + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        b->setGeometry(x, 0, bw, height());
        x += bw;
    }
}

void DBNavigator::updateButtons() {
    if (!model_) {
        for (auto* b : buttons_)
            b->setEnabled(false);
        return;
    }
    const Table& t = model_->table();
    const bool active = t.Active();
    const bool editing =
        t.GetState() == Table::State::Editing || t.GetState() == Table::State::Inserting;
    const bool up = active && !t.Bof();
    const bool down = active && !t.Eof();
    buttons_[nbFirst]->setEnabled(up);
    buttons_[nbPrior]->setEnabled(up);
    buttons_[nbNext]->setEnabled(down);
    buttons_[nbLast]->setEnabled(down);
    buttons_[nbInsert]->setEnabled(active);
    // Delete needs a record: an empty table has none (a single record is still deletable).
    buttons_[nbDelete]->setEnabled(active && t.RowCount() > 0);
    buttons_[nbEdit]->setEnabled(active && !editing);
    buttons_[nbPost]->setEnabled(active && editing);
    buttons_[nbCancel]->setEnabled(active && editing);
}

// Through the button's own (guarded) connection, so a press from code fails as a click
// does: in the error box. A disabled button emits no click of its own, so the signal is
// raised here directly.
void DBNavigator::BtnClick(Button which) { emit buttons_[which]->clicked(); }

void DBNavigator::buttonClicked(Button which) {
    if (!model_)
        return;
    // The buttons show the table's state afterwards, also when the table refused.
    struct Update {
        DBNavigator* navigator;
        ~Update() { navigator->updateButtons(); }
    } update{this};
    switch (which) {
    case nbFirst: model_->first(); break;
    case nbPrior: model_->prior(); break;
    case nbNext: model_->next(); break;
    case nbLast: model_->last(); break;
    case nbInsert: model_->insert(); break;
    case nbDelete: confirmAndDelete(window(), model_); break;
    case nbEdit: model_->edit(); break;
    case nbPost: model_->post(); break;
    case nbCancel: model_->cancel(); break;
    }
}

} // namespace kel
