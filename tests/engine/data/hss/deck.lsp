(rxdeck (hsscmd main))
