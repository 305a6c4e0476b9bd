// The Asio wait on a WakeSignal. It completes with success when woken and
// with operation_aborted when its cancellation slot fires, so it can take
// part in the awaitable operators' races.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include "desktop/relay/src/wake_signal.h"

namespace hv::relay {

struct WakeSignalAccess {
  static void start(WakeSignal& signal,
                    boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                    boost::asio::any_io_executor ex, boost::asio::cancellation_slot slot);
};

template <class Token>
auto async_wake_wait(WakeSignal& signal, boost::asio::any_io_executor ex, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [&signal, ex](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor hex = boost::asio::get_associated_executor(handler, ex);
        WakeSignalAccess::start(signal, std::move(handler), std::move(hex), slot);
      },
      token);
}

}  // namespace hv::relay
