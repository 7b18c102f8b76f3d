// A QObject that holds one function and runs it from its slot, for handing work to another thread.
#pragma once

#include <QObject>

#include <functional>

class Lambda : public QObject {
    Q_OBJECT
public:
    explicit Lambda(std::function<void()> fn, QObject* parent = nullptr)
        : QObject(parent)
        , m_fn(std::move(fn))
    {
    }

public slots:
    void call()
    {
        if (m_fn)
            m_fn();
    }

private:
    std::function<void()> m_fn;
};
