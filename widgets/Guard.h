// One guard around every handler: an error no handler catches is shown in the error box
// and the program goes on. Exceptions must never unwind through Qt's frames.
//
// The rule: every connection from a signal to code of ours is made with connectGuarded,
// which runs the handler inside guarded(). Handlers themselves catch nothing. Code reached
// from Qt without a connection (event overrides, a box's answer, a window's creation
// handler) calls guarded() where it calls into code that may fail. Code that answers a
// failure itself (rather than showing it) takes it with attempt().
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kel {

// The error box: caption "Kelvarin v1.0", stop icon, one OK button; the message gets a
// full stop when it is not empty and its last character comes after "." in code order.
// While the program runs, the box is shown from the event loop once the handler that failed
// has returned (handlers run inside Qt's key, focus and editor handling, where no window may
// come up); the same message waiting to be shown is shown once. During start-up it is shown
// at once and waited for, so the boxes come one after the other, in window order.
void showErrorBox(const QString& message);
QString errorBoxText(const QString& message);
QString messageOf(const std::exception& e); // what() as UTF-8

// Start-up: error boxes are waited for (see showErrorBox). Set for as long as it lives.
class StartupPhase {
public:
    StartupPhase();
    ~StartupPhase();
    StartupPhase(const StartupPhase&) = delete;
    StartupPhase& operator=(const StartupPhase&) = delete;
    static bool active();

private:
    bool was_;
};

// Runs `f` and hands back what it threw, shown to no one (null when it threw nothing). For
// code that answers a failure itself before the guard sees it: a model that refuses an edit
// and keeps the reason for the view, a reload looked at again later. The windows and their
// views catch nothing themselves: a failure goes on to guarded(), or is taken here.
template <class F>
std::exception_ptr attempt(F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}
// What a failure says (what() as UTF-8); empty for one that is not an std::exception.
QString messageOf(const std::exception_ptr& failure);
// Whether the failure is an E (or derived from one).
template <class E>
bool failedWith(const std::exception_ptr& failure) noexcept {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <class F>
void guarded(F&& f) noexcept {
    if (const std::exception_ptr failure = attempt(std::forward<F>(f)))
        showErrorBox(messageOf(failure));
}

// Runs `f` from the event loop once what runs now has returned (a box or a question must not
// come up inside Qt's key, focus or editor handling), inside the guard; not at all when
// `context` has gone meanwhile. The one way our code is deferred: Qt reaches it without a
// connection, so it is guarded here.
template <class F>
void later(const QObject* context, F&& f) {
    QTimer::singleShot(0, context, [f = std::forward<F>(f)]() mutable { guarded(f); });
}

// Which handler a connection runs: the handler's type and, for a function or member
// function pointer, the pointer itself. Two keys are equal when they name the same handler.
struct HandlerKey {
    const std::type_info* type = nullptr;
    QByteArray pointer;
    bool operator==(const HandlerKey& other) const {
        return type && other.type && *type == *other.type && pointer == other.pointer;
    }
};

template <class H>
HandlerKey handlerKey(const H& handler) {
    HandlerKey key{&typeid(H), {}};
    if constexpr (std::is_member_function_pointer_v<H> || std::is_pointer_v<H>)
        key.pointer = QByteArray(reinterpret_cast<const char*>(&handler), sizeof handler);
    return key;
}

// A connection made by connectGuarded, as long as it holds.
struct GuardedConnection {
    QPointer<QObject> sender;
    QMetaMethod signal;
    QPointer<QObject> receiver;
    HandlerKey handler;
};

// The guarded connections that hold now from `signal` of `sender`, in the order made.
// What a window has wired can be read back from here (and compared with what Qt counts).
QList<GuardedConnection> guardedConnections(const QObject* sender, const QMetaMethod& signal);

namespace detail {
void noteGuarded(QObject* sender, const QMetaMethod& signal, QObject* receiver, HandlerKey handler,
                 const QMetaObject::Connection& connection);

template <class R, class H, class... A>
constexpr bool handlerTakes() {
    if constexpr (std::is_member_function_pointer_v<H>)
        return std::is_invocable_v<H&, R*, A...>;
    else
        return std::is_invocable_v<H&, A...>;
}

template <class R, class H, class... A>
void callHandler(R* receiver, H& handler, A&&... args) {
    if constexpr (std::is_member_function_pointer_v<H>)
        std::invoke(handler, receiver, std::forward<A>(args)...);
    else
        std::invoke(handler, std::forward<A>(args)...);
}
// Runs the handler with as many of the signal's arguments as it takes; Qt finds that count
// by trying the call with fewer and fewer, so the call is constrained to what the handler takes.
template <class R, class H>
struct GuardedCall {
    R* receiver;
    H handler;

    template <class... A>
    requires(handlerTakes<R, H, A...>()) void operator()(A&&... args) {
        guarded([&] { callHandler(receiver, handler, std::forward<A>(args)...); });
    }
};
} // namespace detail

// Connects `signal` of `sender` to `handler` run inside guarded(). `handler` is a member
// function of `receiver`, or any other function or callable (then `receiver` only bounds
// the connection's life). Without `bound` arguments the handler gets as many of the
// signal's arguments as it takes; with them it gets those instead.
template <class S, class Signal, class R, class H, class... Bound>
QMetaObject::Connection connectGuarded(S* sender, Signal signal, R* receiver, H handler,
                                       Bound... bound) {
    QMetaObject::Connection connection;
    if constexpr (sizeof...(Bound) > 0) {
        connection = QObject::connect(
            sender, signal, receiver,
            [receiver, handler, args = std::make_tuple(bound...)]() mutable {
                guarded([&] {
                    std::apply([&](auto&... a) { detail::callHandler(receiver, handler, a...); },
                               args);
                });
            });
    } else {
        connection = QObject::connect(sender, signal, receiver,
                                      detail::GuardedCall<R, H>{receiver, handler});
    }
    detail::noteGuarded(sender, QMetaMethod::fromSignal(signal), receiver, handlerKey(handler),
                        connection);
    return connection;
}

} // namespace kel
