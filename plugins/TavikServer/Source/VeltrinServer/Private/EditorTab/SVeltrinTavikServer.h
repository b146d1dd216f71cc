#pragma once
// The server panel: the port setting, the server's status, Start, Restart
// and Stop, and either the server's last error or a warning that the
// settings differ from those the server runs with. Everything it shows is
// bound to the getters below and read from the server when drawn.
#include "CoreUObject/Object.h"
#include "Editor/Widget.h"

struct FPropertyChangedEvent;

class SVeltrinTavikServer : public SCompoundWidget
{
public:
    ~SVeltrinTavikServer() override;
    const char* GetTypeName() const override { return "SVeltrinTavikServer"; }

    void Construct();

    FText GetServerStatusText() const;
    FSlateColor GetServerStatusColor() const;
    FSlateColor GetMessageIconColor() const;
    FText GetMessageText() const;
    EVisibility GetMessageVisibility() const;
    EVisibility GetStartButtonVisibility() const;
    EVisibility GetRestartButtonVisibility() const;
    bool IsStartButtonEnabled() const;
    bool IsStopButtonEnabled() const;

    FReply OnStartServerClicked();
    FReply OnRestartServerClicked();
    FReply OnStopServerClicked();
    void OnSettingsChanged(const FPropertyChangedEvent& Event);

    bool HasSettingsChanged() const { return bSettingsChanged; }
    int32 GetStartedPortNumber() const { return StartedPortNumber; }

private:
    bool bSettingsChanged = false;
    // The configured port when Start or Restart was last pressed here.
    int32 StartedPortNumber = 0;
};
