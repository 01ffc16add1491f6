(rxdeck (hsscmd nosuch))
