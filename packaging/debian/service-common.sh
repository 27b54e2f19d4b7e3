# The service of this package: the one whose init script or unit runs /opt/kelvara/KelvaraSvc. A service of the
# same name that runs another program (a build tree, another copy) belongs to someone else and is never touched.
KELVARA_DIR=/opt/kelvara
KELVARA_SVC=$KELVARA_DIR/KelvaraSvc
KELVARA_CTL=$KELVARA_DIR/kelvaractl
# Left by the old package's prerm when it stopped a running service for an upgrade; the new postinst starts it.
KELVARA_RESTART_FLAG=/run/kelvara.restart-after-upgrade
# A stop lets a running backup finish. The service's own init script waits as long before it gives up.
KELVARA_STOP_TIMEOUT=${KELVARA_STOP_TIMEOUT:-1800}
case $KELVARA_STOP_TIMEOUT in
    *[!0-9]*) KELVARA_STOP_TIMEOUT=1800 ;;
esac

kelvara_service_is_ours() {
    if [ -d /run/systemd/system ]; then
        [ -f /etc/systemd/system/kelvara.service ] &&
            grep -qxF "ExecStart=\"$KELVARA_SVC\"" /etc/systemd/system/kelvara.service
    else
        [ -f /etc/init.d/kelvara ] && grep -qxF "DAEMON='$KELVARA_SVC'" /etc/init.d/kelvara
    fi
}

# The first line of "kelvaractl status": the state as the window shows it.
kelvara_service_state() {
    [ -x "$KELVARA_CTL" ] || return 0
    "$KELVARA_CTL" status 2>/dev/null | head -n 1 || true
}

kelvara_service_active() {
    case "$(kelvara_service_state)" in
        *работает* | *запускается* | *останавливается*) return 0 ;;
        *) return 1 ;;
    esac
}

# Asks the service to stop and waits until it has ended, at most KELVARA_STOP_TIMEOUT seconds: a service busy
# with a backup finishes it first, and that is said on the terminal. Never kills.
kelvara_stop_service() {
    waited=0
    told=no
    while :; do
        state=$(kelvara_service_state)
        case "$state" in
            *работает*) "$KELVARA_CTL" service stop >/dev/null 2>&1 || true ;;
            *запускается* | *останавливается*) ;;
            *) return 0 ;;
        esac
        if [ "$waited" -ge "$KELVARA_STOP_TIMEOUT" ]; then
            echo "kelvara: служба автоархивации не остановилась за $KELVARA_STOP_TIMEOUT с (вероятно, идёт архивация)." \
                "Повторите, когда архивация закончится (kelvaractl journal)." >&2
            return 1
        fi
        if [ "$told" = no ] && [ "$waited" -ge 2 ]; then
            echo "kelvara: служба автоархивации завершает архивацию; ожидание остановки (не более $KELVARA_STOP_TIMEOUT с)..."
            told=yes
        fi
        sleep 1
        waited=$((waited + 1))
    done
}

kelvara_restart_after_upgrade() {
    [ -e "$KELVARA_RESTART_FLAG" ] || return 0
    rm -f "$KELVARA_RESTART_FLAG"
    kelvara_service_is_ours || return 0
    if ! "$KELVARA_CTL" service start >/dev/null 2>&1; then
        echo "kelvara: служба автоархивации не запущена после обновления; запустите её: kelvaractl service start" >&2
    fi
}
