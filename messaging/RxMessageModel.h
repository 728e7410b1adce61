#pragma once

#include "VntMsg.h"

#include <QAbstractListModel>
#include <QLocale>

#include <deque>

// The received messages, oldest first, at most Capacity, one display line each. A list view
// over this model costs one row insert (and one removal) per message however many are kept.
class RxMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int Capacity = 500;

    explicit RxMessageModel(QObject *parent = nullptr);

    void Append(VntMsg msg);
    const VntMsg &At(int row) const { return m_messages[size_t(row)]; }
    int Count() const { return int(m_messages.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::deque<VntMsg> m_messages;
    std::deque<QString> m_lines;
    QLocale m_locale;
};
