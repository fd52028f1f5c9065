#pragma once

#include <chrono>
#include <functional>

namespace kovra {

// For benchmarks: told how long each phase of a run took ("contagem", "leitura", "escrita",
// "purga", "commit da passagem"...), every time one ends. Empty in the service.
using TCronometro = std::function<void(const char* fase, std::chrono::steady_clock::duration)>;

// Runs f, telling cronometro (when set) how long it took as phase fase, whether f returns or throws.
template <typename F> decltype(auto) medir(const TCronometro& cronometro, const char* fase, F&& f)
{
    if (!cronometro)
        return f();
    struct TMedida {
        const TCronometro& cronometro;
        const char* fase;
        std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
        ~TMedida() { cronometro(fase, std::chrono::steady_clock::now() - inicio); }
    } medida{cronometro, fase};
    return f();
}

} // namespace kovra
