#include "platform/winrt/winrt_runtime.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/connection_end.h"
#include "platform/winrt/winrt_support.h"

namespace velto {
namespace {

using namespace winrt;
namespace foundation = ABI::Windows::Foundation;
namespace enumeration = ABI::Windows::Devices::Enumeration;
namespace bluetooth = ABI::Windows::Devices::Bluetooth;
namespace audio = ABI::Windows::Media::Audio;

using DeviceInformationOperation = foundation::IAsyncOperation<enumeration::DeviceInformation*>;
using DeviceInformationHandler = foundation::IAsyncOperationCompletedHandler<enumeration::DeviceInformation*>;
using CollectionOperation = foundation::IAsyncOperation<enumeration::DeviceInformationCollection*>;
using CollectionHandler = foundation::IAsyncOperationCompletedHandler<enumeration::DeviceInformationCollection*>;
using DeviceInformationView = foundation::Collections::IVectorView<enumeration::DeviceInformation*>;
using BluetoothDeviceOperation = foundation::IAsyncOperation<bluetooth::BluetoothDevice*>;
using BluetoothDeviceHandler = foundation::IAsyncOperationCompletedHandler<bluetooth::BluetoothDevice*>;
using OpenOperation = foundation::IAsyncOperation<audio::AudioPlaybackConnectionOpenResult*>;
using OpenHandler = foundation::IAsyncOperationCompletedHandler<audio::AudioPlaybackConnectionOpenResult*>;
using StateHandler = foundation::ITypedEventHandler<audio::AudioPlaybackConnection*, IInspectable*>;

constexpr const wchar_t* device_information_class = L"Windows.Devices.Enumeration.DeviceInformation";
constexpr const wchar_t* bluetooth_device_class = L"Windows.Devices.Bluetooth.BluetoothDevice";
constexpr const wchar_t* playback_connection_class = L"Windows.Media.Audio.AudioPlaybackConnection";

// The workers have no COM apartment of their own: they run in the
// process's multithreaded apartment, and the cached factories belong to it.
// The process holds that apartment from its first runtime on, for good, so
// it cannot end under the factories when another component that also used
// it uninitialises. The outcome of the one attempt is kept.
HRESULT hold_multithreaded_apartment() {
    static const HRESULT held = [] {
        CO_MTA_USAGE_COOKIE cookie{};
        return CoIncrementMTAUsage(&cookie);
    }();
    return held;
}

HRESULT activation_factory(const wchar_t* class_name, REFIID iid, void** factory) {
    HSTRING_HEADER header;
    HSTRING name = nullptr;
    const HRESULT hr = WindowsCreateStringReference(class_name, static_cast<UINT32>(wcslen(class_name)), &header, &name);
    if (FAILED(hr)) return hr;
    return RoGetActivationFactory(name, iid, factory);
}

// One class factory, activated on first use and kept; the classes are
// agile, so one pointer serves all threads.
template <class Statics>
class Factory {
public:
    Factory(const wchar_t* class_name, HRESULT apartment) : class_name_(class_name), apartment_(apartment) {}

    Result<ComRef<Statics>> get() {
        if (FAILED(apartment_)) return error_from(apartment_);
        {
            std::lock_guard lock(mutex_);
            if (statics_) return statics_;
        }
        ComRef<Statics> fresh;
        const HRESULT hr =
            activation_factory(class_name_, __uuidof(Statics), reinterpret_cast<void**>(fresh.put()));
        if (FAILED(hr)) return error_from(hr);
        std::lock_guard lock(mutex_);
        if (!statics_) statics_ = std::move(fresh);
        return statics_;
    }

private:
    const wchar_t* class_name_;
    HRESULT apartment_;
    std::mutex mutex_;
    ComRef<Statics> statics_;
};

template <class Read>
Result<std::string> read_text(Read read) {
    win::HString text;
    const HRESULT hr = read(text.put());
    if (FAILED(hr)) return error_from(hr);
    return utf8_of(text.get());
}

// Each property has its own Result, so a device whose name cannot be read still reports its id.
DeviceRecord record_of(enumeration::IDeviceInformation* info) {
    return DeviceRecord{read_text([&](HSTRING* out) { return info->get_Id(out); }),
                        read_text([&](HSTRING* out) { return info->get_Name(out); })};
}

// Declared ahead because the collection points to the runtime and the runtime creates collections.
// The lookup that calls into the runtime is therefore defined after both classes.
class WinrtRuntime;

// Windows gives no connection status with an enumeration, so each lookup asks
// the runtime (FromIdAsync, then ConnectionStatus), as a lookup by id does.
class WinrtCollection final : public DeviceCollection {
public:
    WinrtCollection(std::shared_ptr<WinrtRuntime> runtime, ComRef<DeviceInformationView> view)
        : runtime_(std::move(runtime)), view_(std::move(view)) {}

    std::optional<DeviceRecord> get_at(std::size_t index) const override {
        // The cast below would wrap a larger index: 0x100000000 would become 0 and give the first
        // device again.
        if (index > UINT32_MAX) return std::nullopt;
        ComRef<enumeration::IDeviceInformation> info;
        const HRESULT hr = view_->GetAt(static_cast<UINT32>(index), info.put());
        // A failed GetAt looks the same as the end of the list, so a walk stops there without an
        // error.
        if (FAILED(hr) || !info) return std::nullopt;
        return record_of(info.get());
    }

    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) const override;

private:
    std::shared_ptr<WinrtRuntime> runtime_;
    ComRef<DeviceInformationView> view_;
};

// What StateChanged reports: a connection that was open and reads Closed
// has ended on its own (the device went out of range, turned Bluetooth off,
// disconnected). Shared with the handler, which may run on any thread, also
// after the connection object went.
class StateWatch {
public:
    // The open succeeded: from now on Closed is an end. Reads the state once,
    // for a change that came before.
    void opened(audio::IAudioPlaybackConnection* connection) {
        armed_ = true;
        changed(connection);
    }

    void changed(audio::IAudioPlaybackConnection* connection) {
        audio::AudioPlaybackConnectionState state{};
        if (connection == nullptr || FAILED(connection->get_State(&state))) return;
        if (state != audio::AudioPlaybackConnectionState_Closed) return;
        if (!armed_) return;
        if (auto ended = end_.take(); ended && *ended) (*ended)();
    }

    void on_end(std::function<void()> ended) { end_.on_end(std::move(ended)); }

    void cancel() {
        armed_ = false;
        end_.forget();
    }

private:
    std::atomic<bool> armed_{false};
    ConnectionEnd end_;
};

// The connection ends when the last shared_ptr to this wrapper goes (the
// session let it go: a stop, a hand-over to another, the exit): it is closed
// then (IClosable), not left to the release of its last COM reference, which
// another holder of the object (the system's own) could put off.
class WinrtPlaybackConnection final : public PlaybackConnection {
public:
    WinrtPlaybackConnection(ComRef<audio::IAudioPlaybackConnection> connection, std::chrono::milliseconds wait_limit)
        : connection_(std::move(connection)), wait_limit_(wait_limit) {}

    ~WinrtPlaybackConnection() override {
        watch_->cancel();
        if (watching_) (void)connection_->remove_StateChanged(state_token_);
        if (auto closable = connection_.as<foundation::IClosable>()) (void)closable->Close();
    }

    // Start only lets the device connect from its side; no audio plays until
    // the connection is opened, so start also opens it, as Listen connects
    // actively on Linux. An open that fails is no listening: the error says
    // why. StateChanged is watched from before the start, so a close that
    // follows the open is not missed.
    Result<void> start() override {
        if (!watching_) {
            auto handler = win::make_handler<StateHandler, IAgileObject>(
                [watch = watch_](audio::IAudioPlaybackConnection* sender, IInspectable*) {
                    watch->changed(sender);
                    return S_OK;
                });
            watching_ = SUCCEEDED(connection_->add_StateChanged(handler.get(), &state_token_));
        }
        const HRESULT hr = connection_->Start();
        if (FAILED(hr)) return error_from(hr);
        if (auto opened = open(); !opened) return opened.error();
        watch_->opened(connection_.get());
        return {};
    }

    void on_end(std::function<void()> ended) override { watch_->on_end(std::move(ended)); }

private:
    // Opens the started connection and waits for the outcome: success when
    // the system reports it open, else the failure (the result's extended
    // error where it gives one; the wait's own error as it gave it).
    Result<void> open() {
        ComRef<OpenOperation> operation;
        HRESULT hr = connection_->OpenAsync(operation.put());
        if (FAILED(hr)) return error_from(hr);
        if (!operation) return error_from(E_POINTER);
        auto outcome = wait_for<OpenHandler, OpenOperation, audio::IAudioPlaybackConnectionOpenResult>(
            operation.get(), wait_limit_);
        operation.reset();
        if (!outcome) return outcome.error();
        audio::AudioPlaybackConnectionOpenResultStatus status{};
        hr = outcome.value()->get_Status(&status);
        if (FAILED(hr)) return error_from(hr);
        if (status == audio::AudioPlaybackConnectionOpenResultStatus_Success) return {};
        HRESULT extended = S_OK;
        if (SUCCEEDED(outcome.value()->get_ExtendedError(&extended)) && FAILED(extended)) return error_from(extended);
        switch (status) {
        case audio::AudioPlaybackConnectionOpenResultStatus_RequestTimedOut:
            return error_from(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        case audio::AudioPlaybackConnectionOpenResultStatus_DeniedBySystem:
            return error_from(E_ACCESSDENIED);
        default:
            return error_from(E_FAIL);
        }
    }

    ComRef<audio::IAudioPlaybackConnection> connection_;
    std::chrono::milliseconds wait_limit_;
    const std::shared_ptr<StateWatch> watch_ = std::make_shared<StateWatch>();
    bool watching_ = false;
    EventRegistrationToken state_token_{};
};

class WinrtRuntime final : public DeviceRuntime, public std::enable_shared_from_this<WinrtRuntime> {
public:
    explicit WinrtRuntime(std::chrono::milliseconds wait_limit) : wait_limit_(wait_limit) {}

    Result<std::string> bluetooth_device_selector() override {
        auto statics = bluetooth_.get();
        if (!statics) return statics.error();
        return read_text([&](HSTRING* out) { return statics.value()->GetDeviceSelector(out); });
    }

    Result<std::string> playback_device_selector() override {
        auto statics = playback_.get();
        if (!statics) return statics.error();
        return read_text([&](HSTRING* out) { return statics.value()->GetDeviceSelector(out); });
    }

    Result<std::shared_ptr<DeviceCollection>> find_all(const std::string& selector) override {
        auto view = call<CollectionHandler, CollectionOperation, DeviceInformationView>(
            devices_, selector, [](auto* statics, HSTRING filter, CollectionOperation** operation) {
                return statics->FindAllAsyncAqsFilter(filter, operation);
            });
        if (!view) return view.error();
        return std::shared_ptr<DeviceCollection>(std::make_shared<WinrtCollection>(shared_from_this(), std::move(view.value())));
    }

    Result<DeviceRecord> create_from_id(const std::string& id) override {
        auto info = call<DeviceInformationHandler, DeviceInformationOperation, enumeration::IDeviceInformation>(
            devices_, id, [](auto* statics, HSTRING device_id, DeviceInformationOperation** operation) {
                return statics->CreateFromIdAsync(device_id, operation);
            });
        if (!info) return info.error();
        return record_of(info.value().get());
    }

    // The enumerations' status lookup (WinrtCollection).
    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) {
        auto device = call<BluetoothDeviceHandler, BluetoothDeviceOperation, bluetooth::IBluetoothDevice>(
            bluetooth_, id, [](auto* statics, HSTRING device_id, BluetoothDeviceOperation** operation) {
                return statics->FromIdAsync(device_id, operation);
            });
        if (!device) return device.error();
        bluetooth::BluetoothConnectionStatus status{};
        const HRESULT hr = device.value()->get_ConnectionStatus(&status);
        if (FAILED(hr)) return error_from(hr);
        return status == bluetooth::BluetoothConnectionStatus_Connected ? BluetoothConnectionStatus::connected
                                                                         : BluetoothConnectionStatus::disconnected;
    }

    Result<std::shared_ptr<PlaybackConnection>> try_create_playback_connection(const std::string& id) override {
        auto statics = playback_.get();
        if (!statics) return statics.error();
        auto device_id = hstring_from_utf8(id);
        if (!device_id) return device_id.error();
        ComRef<audio::IAudioPlaybackConnection> connection;
        const HRESULT hr = statics.value()->TryCreateFromId(device_id.value().get(), connection.put());
        if (FAILED(hr)) return error_from(hr);
        if (!connection) return std::shared_ptr<PlaybackConnection>();
        return std::shared_ptr<PlaybackConnection>(
            std::make_shared<WinrtPlaybackConnection>(std::move(connection), wait_limit_));
    }

private:
    // One asynchronous call of a class's statics with a text argument (a
    // selector, an id): `begin` starts the operation, which is then waited
    // for and let go of.
    template <class Handler, class Operation, class Out, class Statics, class Begin>
    Result<ComRef<Out>> call(Factory<Statics>& factory, const std::string& text, Begin begin) {
        auto statics = factory.get();
        if (!statics) return statics.error();
        auto argument = hstring_from_utf8(text);
        if (!argument) return argument.error();
        ComRef<Operation> operation;
        const HRESULT hr = begin(statics.value().get(), argument.value().get(), operation.put());
        if (FAILED(hr)) return error_from(hr);
        if (!operation) return error_from(E_POINTER);
        return wait_for<Handler, Operation, Out>(operation.get(), wait_limit_);
    }

    std::chrono::milliseconds wait_limit_;
    HRESULT apartment_ = hold_multithreaded_apartment();
    Factory<enumeration::IDeviceInformationStatics> devices_{device_information_class, apartment_};
    Factory<bluetooth::IBluetoothDeviceStatics> bluetooth_{bluetooth_device_class, apartment_};
    Factory<audio::IAudioPlaybackConnectionStatics> playback_{playback_connection_class, apartment_};
};

Result<BluetoothConnectionStatus> WinrtCollection::bluetooth_connection_status(const std::string& id) const {
    return runtime_->bluetooth_connection_status(id);
}

}  // namespace

std::shared_ptr<DeviceRuntime> make_winrt_runtime(std::chrono::milliseconds wait_limit) {
    return std::make_shared<WinrtRuntime>(wait_limit);
}

}  // namespace velto
