"""Native calls made one after another from C, with no bytecode between them, and a signal marked
pending for the next signal check of the native code that is running.

The interpreter looks for its pending events (a signal that has arrived, another thread's request
for the lock) at calls, function starts and backward jumps of bytecode, and native code looks for
signals at its own checks. Calls made from C by run_natively leave only the second: what happens
between two steps of a run is decided inside the steps, whatever the speed of the machine."""

import _thread
import collections
import functools
import operator
import types


def is_native(call):
    """Whether call() runs no bytecode of its own: a builtin (a module function or a bound method
    of the module's classes), or a functools.partial of one with its arguments bound."""
    if isinstance(call, functools.partial):
        call = call.func
    if isinstance(call, types.MethodType):
        call = call.__func__
    return isinstance(call, types.BuiltinFunctionType)


def run_natively(steps):
    """Calls each of `steps` (is_native callables taking no argument) in turn, from C, dropping
    their results: map and operator.call make the calls and a deque of no length consumes them."""
    collections.deque(map(operator.call, steps), maxlen=0)


def kept_in(results, call):
    """A step for run_natively that appends call()'s result to `results` (list.extend reading a
    one-item map, from C): to be run once."""
    return functools.partial(results.extend, map(operator.call, [call]))


def signal_marked(signum):
    """A step for run_natively that marks `signum` pending, as its arrival would, for the next
    signal check of the steps that follow (its handler must be a Python function)."""
    return functools.partial(_thread.interrupt_main, signum)


class _Marks:
    # A builtin set as a method is not bound to the instance: `MARK + signum` is
    # _thread.interrupt_main(signum).
    __add__ = _thread.interrupt_main


# A signal handler that ends with `return MARK + signum` runs again at the next signal check of
# the native code that ran it: interrupt_main marks the signal pending, and the binary operation
# that calls it is followed by nothing but the handler's return, where the interpreter does not
# look for pending signals (after a call of interrupt_main it would, and would run the handler
# again at once, inside itself).
MARK = _Marks()
