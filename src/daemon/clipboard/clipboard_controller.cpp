/*
 * Provides the process-wide controller, built on first use, even under concurrent calls.
 */
#include "daemon/clipboard/clipboard_controller.hpp"

namespace zem::clipshare {

MainController& MainController::defaultInstance() {
    static MainController controller;
    return controller;
}

}  // namespace zem::clipshare
