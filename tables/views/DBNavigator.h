// The record navigator: nine buttons (first, prior, next, last, insert, delete, edit,
// post, cancel) over a table, enabled by the table's state.
#pragma once

#include "tables/views/TableModel.h"

#include <QPointer>

#include <QToolButton>
#include <QWidget>

#include <array>

namespace kel {

class DBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel };
    static constexpr int kButtons = 9;

    explicit DBNavigator(QWidget* parent = nullptr);
    void setTableModel(TableModel* model);
    // Lets go of the table (its window is going away).
    void detachTable();
    QToolButton* button(Button which) const { return buttons_[which]; }
    // Presses a button as a click does (also when the button is disabled, as a program may).
    void BtnClick(Button which);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a button does; its click is connected here.
    void buttonClicked(Button which);
    void updateButtons();
    void layoutButtons();

    QPointer<TableModel> model_;
    std::array<QToolButton*, kButtons> buttons_{};
};

} // namespace kel
