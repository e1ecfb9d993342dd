/*
 * Begin gives each collection a fresh stop source and sets the collecting flag. Run turns any
 * exception from Execute into a message and clears the flag afterwards on every path.
 */
#include "workbench/imd/AcquisitionWorker.h"

#include <exception>

void TAcquisitionState::Begin() {
    stop_ = std::stop_source();
    collecting_.store(true);
}

std::optional<std::string> TAcquisitionWorker::Run(TAcquisitionState& state) {
    std::optional<std::string> error;
    try {
        Execute(state.Token());
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown exception";
    }
    state.EndCollecting();
    return error;
}
