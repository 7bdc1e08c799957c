// The host application's payment service as the reward add-on reaches it:
// the host registers the service's entry class with os::ClassRegistry under
// the name the reward settings give, its factory handing out the entry as
// std::shared_ptr<IQVPaymentObject>. What an object "answers" is which of the
// interfaces below it implements. Header only. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

class IQVPaymentObject {
public:
    virtual ~IQVPaymentObject() = default;
};

// The entry class: answers `defaultService`.
class IQVPaymentEntry : public virtual IQVPaymentObject {
public:
    virtual std::shared_ptr<IQVPaymentObject> defaultService() = 0;
};

// The service: answers `payOrder:fromScheme:callback:`; the callback gets the
// payment's result dictionary (its "resultStatus" a text).
class IQVPaymentService : public virtual IQVPaymentObject {
public:
    using Callback = std::function<void(const nlohmann::json& result)>;
    virtual void payOrder(const nlohmann::json& orderInfo, const std::string& fromScheme,
                          Callback callback) = 0;
};
