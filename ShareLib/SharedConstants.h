#pragma once

class SharedConstants {
public:
    static constexpr const char* PortSeparator = ":";
};
