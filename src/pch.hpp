// Precompiled header: nlohmann/json is costly to parse, so every translation unit gets it from here.
#pragma once
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
