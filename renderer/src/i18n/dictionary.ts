// The interface texts of the main page, in the three interface languages.
//
// Register: French addresses the user as "vous", except in the three sign-up mails' lines
// (login.reset_unverified_msg, login.verification_sent, waiting.message), which use "tu"; Spanish uses
// "tú" throughout. French puts a no-break space (\u00a0) before "!", "?", ":" and ";" so the sign never
// wraps onto a line of its own. Placeholders ({n}, {email}, ...) must be the same in all three languages.

export type TextsByLanguage<T> = { readonly en: T; readonly fr: T; readonly es: T };
export type TextEntry = TextsByLanguage<string>;
export type ListEntry = TextsByLanguage<readonly string[]>;
export type Dictionary = Readonly<Record<string, TextEntry | ListEntry>>;

export const TRANSLATIONS = {
  // Navigation rail
  "nav.recorder": { en: "Recorder", fr: "Enregistreur", es: "Grabadora" },
  "nav.history": { en: "History", fr: "Historique", es: "Historial" },
  "nav.learn": { en: "Learn", fr: "Apprentissage", es: "Aprendizaje" },
  "nav.settings": { en: "Settings", fr: "Paramètres", es: "Ajustes" },
  "nav.logout": { en: "Logout", fr: "Déconnexion", es: "Cerrar sesión" },
  "nav.flashcards": { en: "Flashcards", fr: "Fiches", es: "Fichas" },

  // Lazily loaded pages
  "loading.flashcards": { en: "Loading flashcards...", fr: "Chargement des fiches...", es: "Cargando fichas..." },
  "loading.settings": { en: "Loading settings...", fr: "Chargement des paramètres...", es: "Cargando ajustes..." },
  "loading.history": { en: "Loading history...", fr: "Chargement de l'historique...", es: "Cargando historial..." },
  "loading.learning": {
    en: "Loading learning...",
    fr: "Chargement de l'apprentissage...",
    es: "Cargando aprendizaje...",
  },

  // Flashcards page and the daily reminder
  "flash.due": { en: "due", fr: "à réviser", es: "pendientes" },
  "flash.total": { en: "cards", fr: "fiches", es: "fichas" },
  "flash.progress": { en: "Card", fr: "Fiche", es: "Ficha" },
  "flash.reveal": { en: "Show answer", fr: "Afficher la réponse", es: "Mostrar respuesta" },
  "flash.again": { en: "Again", fr: "À revoir", es: "Otra vez" },
  "flash.hard": { en: "Hard", fr: "Difficile", es: "Difícil" },
  "flash.good": { en: "Good", fr: "Bien", es: "Bien" },
  "flash.easy": { en: "Easy", fr: "Facile", es: "Fácil" },
  "flash.min": { en: "min", fr: "min", es: "min" },
  "flash.days": { en: "d", fr: "j", es: "d" },
  "flash.done_title": { en: "Session complete!", fr: "Session terminée\u00a0!", es: "¡Sesión completada!" },
  "flash.done_sub": { en: "cards reviewed", fr: "fiches révisées", es: "fichas repasadas" },
  "flash.restart": { en: "New session", fr: "Nouvelle session", es: "Nueva sesión" },
  "flash.empty_title": { en: "No cards yet", fr: "Aucune fiche pour l'instant", es: "Aún no hay fichas" },
  "flash.empty_sub": {
    en: "Cards are created from the vocabulary of your Learn insights. Record and generate insights to build your deck.",
    fr: "Les fiches sont créées à partir du vocabulaire de vos analyses d'apprentissage. Enregistrez et générez des analyses pour constituer votre paquet.",
    es: "Las fichas se crean a partir del vocabulario de tus análisis de aprendizaje. Graba y genera análisis para crear tu mazo.",
  },
  "flash.all_reviewed": {
    en: "All caught up! Come back when cards are due.",
    fr: "Vous êtes à jour\u00a0! Revenez quand des fiches seront à réviser.",
    es: "¡Todo al día! Vuelve cuando tengas fichas pendientes.",
  },
  "flash.sync_error": {
    en: "Sync failed — reviews will retry on next action.",
    fr: "Échec de la synchronisation — vos révisions seront renvoyées à la prochaine action.",
    es: "Error de sincronización: tus repasos se volverán a enviar en la próxima acción.",
  },
  "flash.reminder_body": {
    en: "cards to review today",
    fr: "fiches à revoir aujourd'hui",
    es: "fichas para repasar hoy",
  },
  // One card of the counts above, where the language says it otherwise than for many
  "flash.due_one": { en: "due", fr: "à réviser", es: "pendiente" },
  "flash.total_one": { en: "card", fr: "fiche", es: "ficha" },
  "flash.done_sub_one": { en: "card reviewed", fr: "fiche révisée", es: "ficha repasada" },
  "flash.reminder_body_one": {
    en: "card to review today",
    fr: "fiche à revoir aujourd'hui",
    es: "ficha para repasar hoy",
  },
  "flash.load_failed": {
    en: "Your flashcards could not be loaded.",
    fr: "Vos fiches n'ont pas pu être chargées.",
    es: "No se pudieron cargar tus fichas.",
  },

  // Sign-in screen
  "login.welcome": { en: "WELCOME", fr: "BIENVENUE", es: "BIENVENIDO" },
  "login.register_prompt": {
    en: "Create an account to access all features",
    fr: "Créez un compte pour accéder à toutes les fonctionnalités",
    es: "Crea una cuenta para acceder a todas las funciones",
  },
  "login.login_prompt": {
    en: "Log in to continue your sessions",
    fr: "Connectez-vous pour reprendre vos sessions",
    es: "Inicia sesión para continuar con tus sesiones",
  },
  "login.email_placeholder": {
    en: "Email / Phone Number",
    fr: "Email / Numéro de téléphone",
    es: "Correo electrónico / Número de teléfono",
  },
  "login.password_placeholder": { en: "Password", fr: "Mot de passe", es: "Contraseña" },
  "login.register": { en: "Register", fr: "S'inscrire", es: "Registrarse" },
  "login.login": { en: "Log In", fr: "Se connecter", es: "Iniciar sesión" },
  "login.forgot_password": {
    en: "Forgot password?",
    fr: "Mot de passe oublié\u00a0?",
    es: "¿Olvidaste tu contraseña?",
  },
  "login.no_account": {
    en: "Don't have an account?",
    fr: "Vous n'avez pas de compte\u00a0?",
    es: "¿No tienes una cuenta?",
  },
  "login.sign_up": { en: "Sign up", fr: "Inscrivez-vous", es: "Regístrate" },
  "login.back_to_login": { en: "Back to login", fr: "Retour à la connexion", es: "Volver a iniciar sesión" },
  "login.confirm_password_placeholder": {
    en: "Confirm password",
    fr: "Confirmation du mot de passe",
    es: "Confirmar contraseña",
  },
  "login.passwords_mismatch": {
    en: "Passwords do not match",
    fr: "Les mots de passe ne correspondent pas",
    es: "Las contraseñas no coinciden",
  },
  "login.server_unavailable": {
    en: "Server unavailable. Please try again later.",
    fr: "Serveur indisponible. Veuillez réessayer plus tard.",
    es: "Servidor no disponible. Inténtalo de nuevo más tarde.",
  },
  "login.attempt": { en: "Attempt {n}", fr: "Tentative {n}", es: "Intento {n}" },
  "login.reset_link": { en: "Reset", fr: "Réinitialiser", es: "Restablecer" },
  "login.reset_sent": {
    en: "If an account exists, a reset email has been sent.",
    fr: "Si un compte existe, un email de réinitialisation a été envoyé.",
    es: "Si existe una cuenta, se ha enviado un correo para restablecer la contraseña.",
  },
  "login.reset_unverified_msg": {
    en: "This email is not verified. Please verify your email before resetting your password.",
    fr: "Cet email n'est pas vérifié. Vérifie ton email avant de réinitialiser ton mot de passe.",
    es: "Este correo no está verificado. Verifica tu correo antes de restablecer tu contraseña.",
  },
  "login.send_verification": {
    en: "Send verification email",
    fr: "Envoyer l'email de vérification",
    es: "Enviar correo de verificación",
  },
  "login.verification_sent": {
    en: "Verification email sent. Check your inbox.",
    fr: "Email de vérification envoyé. Consulte ta boîte de réception.",
    es: "Correo de verificación enviado. Revisa tu bandeja de entrada.",
  },
  "login.auth_failed": {
    en: "Authentication failed",
    fr: "Échec de l'authentification",
    es: "Error de autenticación",
  },
  "login.failed_status": { en: "Failed ({status})", fr: "Échec ({status})", es: "Error ({status})" },
  "login.forbidden": { en: "Forbidden", fr: "Accès refusé", es: "Acceso denegado" },

  // E-mail verification wait
  "waiting.title": {
    en: "Email verification pending",
    fr: "Vérification de l'email en attente",
    es: "Verificación del correo pendiente",
  },
  "waiting.message": {
    en: "A verification email has been sent to {email}. Click the link in that email to activate your account.",
    fr: "Un email de vérification a été envoyé à {email}. Clique sur le lien dans cet email pour activer ton compte.",
    es: "Se ha enviado un correo de verificación a {email}. Haz clic en el enlace para activar tu cuenta.",
  },
  "waiting.checking": {
    en: "Checking verification status…",
    fr: "Vérification du statut en cours…",
    es: "Comprobando el estado de la verificación…",
  },
  "waiting.use_different_email": {
    en: "Use a different email",
    fr: "Utiliser un autre email",
    es: "Usar otro correo",
  },

  // Recorder view and its result card
  "recorder.title": { en: "Voice Recorder", fr: "Enregistreur vocal", es: "Grabadora de voz" },
  "recorder.transcription": { en: "(Transcription)", fr: "(Transcription)", es: "(Transcripción)" },
  "recorder.stop": { en: "Stop", fr: "Arrêter", es: "Detener" },
  "recorder.processing": { en: "Processing", fr: "Traitement", es: "Procesando" },
  "recorder.record": { en: "Record", fr: "Enregistrer", es: "Grabar" },
  "recorder.toggle_hint": {
    en: "to toggle recording from anywhere",
    fr: "pour lancer ou arrêter l'enregistrement depuis n'importe où",
    es: "para iniciar o detener la grabación desde cualquier lugar",
  },
  "recorder.max_limit": {
    en: "Recording stopped automatically after 5 minutes maximum limit",
    fr: "Enregistrement arrêté automatiquement\u00a0: durée maximale de 5 minutes atteinte",
    es: "Grabación detenida automáticamente al alcanzar el límite máximo de 5 minutos",
  },
  "recorder.copied": { en: "COPIED", fr: "COPIÉ", es: "COPIADO" },
  "recorder.not_typed": {
    en: "Not typed into your application: copy the text from here.",
    fr: "Non saisi dans votre application\u00a0: copiez le texte depuis cette carte.",
    es: "No se escribió en tu aplicación: copia el texto desde aquí.",
  },
  "recorder.not_saved": {
    en: "Not saved: the Tamberlo service still holds the earlier text.",
    fr: "Non enregistré\u00a0: le service Tamberlo garde l'ancien texte.",
    es: "No guardado: el servicio de Tamberlo conserva el texto anterior.",
  },
  "recorder.save_again": { en: "Save again", fr: "Réenregistrer", es: "Guardar de nuevo" },
  "recorder.no_audio_input": {
    en: "No microphone or sound server was found",
    fr: "Aucun microphone ni serveur de son n'a été trouvé",
    es: "No se encontró ningún micrófono ni servidor de sonido",
  },
  "recorder.no_audio_input_hint": {
    en: "Connect a microphone or start the sound server (PulseAudio or PipeWire), then press Record again.",
    fr: "Branchez un microphone ou démarrez le serveur de son (PulseAudio ou PipeWire), puis appuyez de nouveau sur Enregistrer.",
    es: "Conecta un micrófono o inicia el servidor de sonido (PulseAudio o PipeWire) y vuelve a pulsar Grabar.",
  },
  "recorder.upload_unreachable": {
    en: "Cannot reach the transcription service",
    fr: "Impossible de joindre le service de transcription",
    es: "No se puede conectar con el servicio de transcripción",
  },
  "recorder.retry": { en: "Retry", fr: "Réessayer", es: "Reintentar" },
  "recorder.retry_title": {
    en: "Send the kept recording again",
    fr: "Renvoyer l'enregistrement conservé",
    es: "Volver a enviar la grabación guardada",
  },
  "recorder.reformulate": { en: "Reformulate", fr: "Reformuler", es: "Reformular" },
  "recorder.preview_title": {
    en: "Preview - Compare & Validate",
    fr: "Aperçu - Comparer et valider",
    es: "Vista previa - Comparar y validar",
  },
  "recorder.original": { en: "Original", fr: "Original", es: "Original" },
  "recorder.reformulated": { en: "Reformulated", fr: "Reformulé", es: "Reformulado" },
  "recorder.apply": { en: "Apply", fr: "Appliquer", es: "Aplicar" },
  "recorder.cancel": { en: "Cancel", fr: "Annuler", es: "Cancelar" },
  "recorder.source": { en: "Source", fr: "Texte source", es: "Texto de origen" },
  "recorder.edit": { en: "Edit", fr: "Modifier", es: "Editar" },
  "recorder.edit_placeholder": {
    en: "Edit source text...",
    fr: "Modifier le texte source...",
    es: "Edita el texto de origen...",
  },
  "recorder.retranslate": { en: "Retranslate", fr: "Retraduire", es: "Volver a traducir" },
  "recorder.translation": { en: "Translation", fr: "Traduction", es: "Traducción" },
  "recorder.learning": { en: "Learning", fr: "Apprentissage", es: "Aprendizaje" },
  "recorder.insight_generated": { en: "Generated!", fr: "Généré\u00a0!", es: "¡Generado!" },
  "recorder.live_transcription": {
    en: "Live transcription",
    fr: "Transcription en direct",
    es: "Transcripción en directo",
  },
  "recorder.reformulating": { en: "Reformulating...", fr: "Reformulation en cours...", es: "Reformulando..." },
  "recorder.translating": { en: "Translating...", fr: "Traduction en cours...", es: "Traduciendo..." },
  "recorder.mode_transcription": { en: "Transcription", fr: "Transcription", es: "Transcripción" },
  "recorder.mode_translation": { en: "Translation", fr: "Traduction", es: "Traducción" },
  "recorder.translate": { en: "Translate", fr: "Traduire", es: "Traducir" },
  "recorder.tts_play": { en: "Listen", fr: "Écouter", es: "Escuchar" },
  "recorder.tts_stop": { en: "Stop", fr: "Arrêter", es: "Detener" },
  "recorder.translate_title": {
    en: "Translate source text",
    fr: "Traduire le texte source",
    es: "Traducir el texto de origen",
  },
  "recorder.reformulate_title": {
    en: "Reformulate oral text to written text",
    fr: "Reformuler le texte oral en texte écrit",
    es: "Reformular el texto oral como texto escrito",
  },
  "recorder.apply_failed": {
    en: "Failed to apply edit",
    fr: "Impossible d'appliquer la modification",
    es: "No se pudo aplicar la edición",
  },
  "recorder.retranslation_failed": {
    en: "Retranslation failed",
    fr: "Échec de la nouvelle traduction",
    es: "Error al volver a traducir",
  },
  "recorder.translation_failed": { en: "Translation failed", fr: "Échec de la traduction", es: "Error en la traducción" },
  "recorder.reformulation_failed": {
    en: "Reformulation failed",
    fr: "Échec de la reformulation",
    es: "Error en la reformulación",
  },
  "recorder.insight_failed": {
    en: "Learning insight generation failed",
    fr: "Échec de la génération des analyses d'apprentissage",
    es: "Error al generar los análisis de aprendizaje",
  },
  "recorder.generation_failed": { en: "Generation failed", fr: "Échec de la génération", es: "Error en la generación" },
  "recorder.learning_not_enabled": {
    en: "Translation saved but failed to enable learning: {error}",
    fr: "Traduction enregistrée, mais l'apprentissage n'a pas pu être activé\u00a0: {error}",
    es: "Traducción guardada, pero no se pudo activar el aprendizaje: {error}",
  },
  "recorder.speech_failed": {
    en: "Speech playback failed",
    fr: "Échec de la lecture audio",
    es: "Error al reproducir el audio",
  },

  // Settings page, hotkey editor, usage and account sections
  "settings.title": { en: "Settings", fr: "Paramètres", es: "Ajustes" },
  "settings.switch_theme": { en: "Switch to {theme} mode", fr: "Passer en mode {theme}", es: "Cambiar a modo {theme}" },
  "settings.theme_dark": { en: "dark", fr: "sombre", es: "oscuro" },
  "settings.theme_light": { en: "light", fr: "clair", es: "claro" },
  "settings.lang_mode": { en: "Language & Mode", fr: "Langue et mode", es: "Idioma y modo" },
  "settings.operation_mode": {
    en: "Operation Mode",
    fr: "Mode de fonctionnement",
    es: "Modo de funcionamiento",
  },
  "settings.transcription_only": {
    en: "Transcription Only",
    fr: "Transcription seule",
    es: "Solo transcripción",
  },
  "settings.translate": { en: "Translate", fr: "Traduction", es: "Traducción" },
  "settings.source_lang": { en: "Source Language", fr: "Langue source", es: "Idioma de origen" },
  "settings.target_lang": { en: "Target Language", fr: "Langue cible", es: "Idioma de destino" },
  "settings.swap_langs": { en: "Swap languages", fr: "Inverser les langues", es: "Intercambiar idiomas" },
  "settings.dictation": { en: "Dictation", fr: "Dictée", es: "Dictado" },
  "settings.dictation_mode": { en: "Dictation Mode", fr: "Mode dictée", es: "Modo dictado" },
  "settings.dictation_mode_desc": {
    en: "Say punctuation marks and line breaks out loud, and spell acronyms letter by letter",
    fr: "Dictez la ponctuation et les retours à la ligne, et épelez les sigles lettre par lettre",
    es: "Dicta en voz alta los signos de puntuación y los saltos de línea, y deletrea las siglas letra por letra",
  },
  "settings.processing": {
    en: "Processing Options",
    fr: "Options de traitement",
    es: "Opciones de procesamiento",
  },
  "settings.auto_reformulate": {
    en: "Auto Reformulate",
    fr: "Reformulation automatique",
    es: "Reformulación automática",
  },
  "settings.auto_reformulate_desc_translation": {
    en: "Automatically reformulate oral speech to written text before translating",
    fr: "Reformuler automatiquement le discours oral en texte écrit avant la traduction",
    es: "Reformula automáticamente el lenguaje oral como texto escrito antes de traducirlo",
  },
  "settings.auto_reformulate_desc_transcription": {
    en: "Automatically reformulate oral speech to written text",
    fr: "Reformuler automatiquement le discours oral en texte écrit",
    es: "Reformula automáticamente el lenguaje oral como texto escrito",
  },
  "settings.writing_tone": { en: "Writing Tone", fr: "Ton de rédaction", es: "Tono de redacción" },
  "settings.writing_tone_desc": {
    en: "Choose the style and vocabulary for the reformulated text",
    fr: "Choisissez le style et le vocabulaire du texte reformulé",
    es: "Elige el estilo y el vocabulario del texto reformulado",
  },
  "settings.output_format": { en: "Output Format", fr: "Format de sortie", es: "Formato de salida" },
  "settings.output_format_desc": {
    en: "Choose how the text should be structured",
    fr: "Choisissez la structure du texte",
    es: "Elige cómo se estructura el texto",
  },
  "settings.shortcuts": { en: "Shortcuts", fr: "Raccourcis", es: "Atajos" },
  "settings.global_toggle": {
    en: "Global Recording Toggle",
    fr: "Raccourci d'enregistrement global",
    es: "Atajo global de grabación",
  },
  "settings.global_toggle_desc": {
    en: "Start/Stop recording from any application",
    fr: "Démarrer ou arrêter l'enregistrement depuis n'importe quelle application",
    es: "Inicia o detén la grabación desde cualquier aplicación",
  },
  "settings.guide": { en: "Guide", fr: "Guide", es: "Guía" },
  "settings.guide_steps": {
    en: [
      "Select your language direction above.",
      "Use the global shortcut to start recording anywhere.",
      "Speak naturally. The recording stops automatically after 5 minutes.",
      "Press the shortcut again to stop manually.",
      "The result is automatically typed into your active window.",
    ],
    fr: [
      "Choisissez vos langues source et cible ci-dessus.",
      "Utilisez le raccourci global pour lancer un enregistrement depuis n'importe où.",
      "Parlez naturellement. L'enregistrement s'arrête automatiquement au bout de 5 minutes.",
      "Appuyez de nouveau sur le raccourci pour l'arrêter manuellement.",
      "Le résultat est saisi automatiquement dans votre fenêtre active.",
    ],
    es: [
      "Elige arriba tus idiomas de origen y de destino.",
      "Usa el atajo global para empezar a grabar desde cualquier lugar.",
      "Habla con naturalidad. La grabación se detiene automáticamente a los 5 minutos.",
      "Vuelve a pulsar el atajo para detenerla manualmente.",
      "El resultado se escribe automáticamente en tu ventana activa.",
    ],
  },
  "settings.interface_lang": {
    en: "Interface Language",
    fr: "Langue de l'interface",
    es: "Idioma de la interfaz",
  },
  "settings.view_docs": { en: "View Documentation", fr: "Voir la documentation", es: "Ver la documentación" },
  "settings.notifications": { en: "Notifications", fr: "Notifications", es: "Notificaciones" },
  "settings.daily_reminder": { en: "Daily reminder", fr: "Rappel quotidien", es: "Recordatorio diario" },
  "settings.daily_reminder_desc": {
    en: "Get a daily notification to review your flashcards",
    fr: "Recevez chaque jour une notification pour réviser vos fiches",
    es: "Recibe una notificación diaria para repasar tus fichas",
  },
  "settings.reminder_time": { en: "Reminder time", fr: "Heure du rappel", es: "Hora del recordatorio" },
  "settings.test_notification": {
    en: "Send a test notification",
    fr: "Envoyer une notification de test",
    es: "Enviar una notificación de prueba",
  },
  "settings.test_notification_sent": {
    en: "Notification sent ✓",
    fr: "Notification envoyée ✓",
    es: "Notificación enviada ✓",
  },
  "settings.test_notification_body": {
    en: "Notifications are working!",
    fr: "Les notifications fonctionnent\u00a0!",
    es: "¡Las notificaciones funcionan!",
  },
  "settings.floating_panel": {
    en: "Floating translation panel",
    fr: "Panneau de traduction flottant",
    es: "Panel de traducción flotante",
  },
  "settings.floating_panel_desc": {
    en: "Show each translation in a small always-on-top window you can drag anywhere",
    fr: "Afficher chaque traduction dans une petite fenêtre toujours au premier plan, que vous pouvez déplacer où vous voulez",
    es: "Muestra cada traducción en una pequeña ventana siempre visible que puedes arrastrar a cualquier parte",
  },
  "settings.change": { en: "Change", fr: "Modifier", es: "Cambiar" },
  "settings.hotkey_available": {
    en: "Hotkey available!",
    fr: "Raccourci disponible\u00a0!",
    es: "¡Atajo disponible!",
  },
  "settings.hotkey_unavailable": {
    en: "Hotkey already in use",
    fr: "Raccourci déjà utilisé",
    es: "El atajo ya está en uso",
  },
  "settings.hotkey_capture_hint": {
    en: "Press your desired key combination, then release to confirm",
    fr: "Appuyez sur la combinaison de touches souhaitée, puis relâchez pour valider",
    es: "Pulsa la combinación de teclas que quieras y suéltala para confirmar",
  },
  "settings.hotkey_capture_no_grab": {
    en: "The keyboard could not be taken: combinations that other programs use cannot be seen here",
    fr: "Le clavier n'a pas pu être pris\u00a0: les combinaisons utilisées par d'autres programmes ne sont pas visibles ici",
    es: "No se pudo tomar el teclado: aquí no se ven las combinaciones que usan otros programas",
  },
  "settings.testing": { en: "Testing...", fr: "Test en cours...", es: "Probando..." },
  "settings.quick_presets": { en: "Quick Presets", fr: "Préréglages rapides", es: "Atajos predefinidos" },
  "settings.account": { en: "Account", fr: "Compte", es: "Cuenta" },
  "settings.delete_account": { en: "Delete Account", fr: "Supprimer le compte", es: "Eliminar cuenta" },
  "settings.delete_account_desc": {
    en: "Your account will be deactivated immediately. All data will be permanently deleted after 90 days.",
    fr: "Votre compte sera désactivé immédiatement. Toutes vos données seront définitivement supprimées au bout de 90 jours.",
    es: "Tu cuenta se desactivará de inmediato. Todos tus datos se eliminarán de forma permanente pasados 90 días.",
  },
  "settings.delete_account_confirm": {
    en: "Enter your password to confirm account deletion",
    fr: "Saisissez votre mot de passe pour confirmer la suppression du compte",
    es: "Introduce tu contraseña para confirmar la eliminación de la cuenta",
  },
  "settings.delete_account_btn": {
    en: "Delete My Account",
    fr: "Supprimer mon compte",
    es: "Eliminar mi cuenta",
  },
  "settings.delete_account_error": {
    en: "Failed to delete account",
    fr: "Impossible de supprimer le compte",
    es: "No se pudo eliminar la cuenta",
  },
  "settings.password_placeholder": { en: "Your password", fr: "Votre mot de passe", es: "Tu contraseña" },
  "settings.confirm": { en: "Confirm", fr: "Confirmer", es: "Confirmar" },
  "settings.usage": { en: "Usage", fr: "Utilisation", es: "Uso" },
  "settings.usage_remaining": {
    en: "Remaining this {window}",
    fr: "Restant ce {window}",
    es: "Restante este {window}",
  },
  "settings.usage_used": { en: "{used} / {limit} used", fr: "{used} / {limit} utilisé", es: "{used} / {limit} usado" },
  "settings.usage_month": { en: "month", fr: "mois", es: "mes" },
  "settings.usage_day": { en: "day", fr: "jour", es: "día" },
  "settings.usage_first_month_bonus": {
    en: "Welcome bonus: 2h",
    fr: "Bonus de bienvenue\u00a0: 2h",
    es: "Bono de bienvenida: 2h",
  },
  "settings.manage_online": {
    en: "Manage account online",
    fr: "Gérer le compte en ligne",
    es: "Gestionar la cuenta en línea",
  },

  // Settings page: the switches' tooltips and the presets' outcomes
  "settings.dictation_mode_on": { en: "Dictation mode is ON", fr: "Mode dictée activé", es: "Modo dictado activado" },
  "settings.dictation_mode_off": { en: "Dictation mode is OFF", fr: "Mode dictée désactivé", es: "Modo dictado desactivado" },
  "settings.auto_reformulate_on": {
    en: "Auto-reformulate is ON",
    fr: "Reformulation automatique activée",
    es: "Reformulación automática activada",
  },
  "settings.auto_reformulate_off": {
    en: "Auto-reformulate is OFF",
    fr: "Reformulation automatique désactivée",
    es: "Reformulación automática desactivada",
  },
  "settings.floating_panel_on": { en: "Floating panel is ON", fr: "Panneau flottant activé", es: "Panel flotante activado" },
  "settings.floating_panel_off": {
    en: "Floating panel is OFF",
    fr: "Panneau flottant désactivé",
    es: "Panel flotante desactivado",
  },
  "settings.daily_reminder_on": { en: "Daily reminder is ON", fr: "Rappel quotidien activé", es: "Recordatorio diario activado" },
  "settings.daily_reminder_off": {
    en: "Daily reminder is OFF",
    fr: "Rappel quotidien désactivé",
    es: "Recordatorio diario desactivado",
  },
  "settings.hotkey_set": { en: "Hotkey set!", fr: "Raccourci défini\u00a0!", es: "¡Atajo configurado!" },
  "settings.hotkey_in_use": { en: "Already in use", fr: "Déjà utilisé", es: "Ya está en uso" },
  // Hotkey editor: no hotkey registered, and a key the native side cannot take
  "settings.hotkey_none": {
    en: "No hotkey is active",
    fr: "Aucun raccourci n'est actif",
    es: "No hay ningún atajo activo",
  },
  "settings.hotkey_unsupported_key": {
    en: "The key {key} can't be used: choose a letter (A–Z), Space or F13–F24",
    fr: "La touche {key} ne peut pas être utilisée\u00a0: choisissez une lettre (A–Z), Espace ou F13–F24",
    es: "No se puede usar la tecla {key}: elige una letra (A–Z), Espacio o F13–F24",
  },

  // Writing tones ("tone." + tone, "tone." + tone + "_desc")
  "tone.standard": { en: "Standard", fr: "Standard", es: "Estándar" },
  "tone.standard_desc": {
    en: "Neutral, clear and balanced",
    fr: "Neutre, clair et équilibré",
    es: "Neutro, claro y equilibrado",
  },
  "tone.professional": { en: "Professional", fr: "Professionnel", es: "Profesional" },
  "tone.professional_desc": {
    en: "Formal, polite, business-oriented",
    fr: "Soutenu, courtois, adapté au monde de l'entreprise",
    es: "Formal, cortés, orientado a los negocios",
  },
  "tone.casual": { en: "Casual", fr: "Décontracté", es: "Informal" },
  "tone.casual_desc": {
    en: "Relaxed, warm, conversational",
    fr: "Détendu, chaleureux, proche de l'oral",
    es: "Relajado, cercano, conversacional",
  },
  "tone.medical": { en: "Medical", fr: "Médical", es: "Médico" },
  "tone.medical_desc": {
    en: "Clinical, factual, precise terminology",
    fr: "Clinique, factuel, terminologie précise",
    es: "Clínico, objetivo, con terminología precisa",
  },
  "tone.legal": { en: "Legal", fr: "Juridique", es: "Jurídico" },
  "tone.legal_desc": {
    en: "Formal, precise, unambiguous",
    fr: "Formel, précis, sans ambiguïté",
    es: "Formal, preciso, sin ambigüedades",
  },
  "tone.academic": { en: "Academic", fr: "Académique", es: "Académico" },
  "tone.academic_desc": {
    en: "Sophisticated, rich vocabulary",
    fr: "Recherché, vocabulaire riche",
    es: "Elaborado, con un vocabulario rico",
  },
  "tone.journalistic": { en: "Journalistic", fr: "Journalistique", es: "Periodístico" },
  "tone.journalistic_desc": {
    en: "Informative, direct, engaging",
    fr: "Informatif, direct, captivant",
    es: "Informativo, directo, atractivo",
  },

  // Output formats ("format." + format, "format." + format + "_desc")
  "format.paragraph": { en: "Paragraph", fr: "Paragraphe", es: "Párrafo" },
  "format.paragraph_desc": {
    en: "Continuous classic text",
    fr: "Texte continu classique",
    es: "Texto continuo clásico",
  },
  "format.email": { en: "Email", fr: "Email", es: "Correo electrónico" },
  "format.email_desc": {
    en: "With greeting, body, and closing",
    fr: "Avec formule d'appel, corps et formule de politesse",
    es: "Con saludo, cuerpo y despedida",
  },
  "format.bullet_points": { en: "Bullet Points", fr: "Liste à puces", es: "Viñetas" },
  "format.bullet_points_desc": {
    en: "Key ideas as a list",
    fr: "Idées clés sous forme de liste",
    es: "Ideas clave en forma de lista",
  },
  "format.summary": { en: "Summary", fr: "Résumé", es: "Resumen" },
  "format.summary_desc": {
    en: "Structured with titles and sections",
    fr: "Structuré en titres et sections",
    es: "Estructurado con títulos y secciones",
  },
  "format.short_message": { en: "Short Message", fr: "Message court", es: "Mensaje corto" },
  "format.short_message_desc": {
    en: "Very concise (chat/SMS style)",
    fr: "Très concis (style chat/SMS)",
    es: "Muy conciso (estilo chat/SMS)",
  },

  // Content languages ("lang." + code)
  "lang.fr": { en: "French", fr: "Français", es: "Francés" },
  "lang.en": { en: "English", fr: "Anglais", es: "Inglés" },
  "lang.es": { en: "Spanish", fr: "Espagnol", es: "Español" },
  "lang.de": { en: "German", fr: "Allemand", es: "Alemán" },
  "lang.it": { en: "Italian", fr: "Italien", es: "Italiano" },
  "lang.pt": { en: "Portuguese", fr: "Portugais", es: "Portugués" },
  "lang.ja": { en: "Japanese", fr: "Japonais", es: "Japonés" },
  "lang.zh": { en: "Chinese", fr: "Chinois", es: "Chino" },

  // History page
  "history.sessions": { en: "Sessions", fr: "Sessions", es: "Sesiones" },
  "history.page": { en: "Page", fr: "Page", es: "Página" },
  "history.no_sessions": {
    en: "No recording sessions yet.",
    fr: "Aucune session d'enregistrement pour l'instant.",
    es: "Aún no hay sesiones de grabación.",
  },
  "history.translate": { en: "Translate", fr: "Traduction", es: "Traducción" },
  "history.transcribe": { en: "Transcribe", fr: "Transcription", es: "Transcripción" },
  "history.select_session": {
    en: "Select a session to view details",
    fr: "Sélectionnez une session pour en voir le détail",
    es: "Selecciona una sesión para ver los detalles",
  },
  "history.no_transcriptions": {
    en: "No transcriptions found for this session.",
    fr: "Aucune transcription trouvée pour cette session.",
    es: "No se encontraron transcripciones para esta sesión.",
  },
  "history.loading": { en: "Loading history...", fr: "Chargement de l'historique...", es: "Cargando historial..." },
  "history.retry": { en: "Retry", fr: "Réessayer", es: "Reintentar" },
  "history.original": { en: "Original", fr: "Original", es: "Original" },
  "history.reformulated_source": {
    en: "Reformulated Source",
    fr: "Texte source reformulé",
    es: "Texto de origen reformulado",
  },
  "history.source": { en: "Source", fr: "Texte source", es: "Texto de origen" },
  "history.translation": { en: "Translation", fr: "Traduction", es: "Traducción" },
  "history.analysis": { en: "Analysis", fr: "Analyse", es: "Análisis" },
  "history.grammar": { en: "Grammar", fr: "Grammaire", es: "Gramática" },
  "history.vocabulary": { en: "Vocabulary", fr: "Vocabulaire", es: "Vocabulario" },
  "history.nuances": { en: "Nuances", fr: "Nuances", es: "Matices" },
  "history.loading_transcriptions": {
    en: "Loading transcriptions...",
    fr: "Chargement des transcriptions...",
    es: "Cargando transcripciones...",
  },
  "history.fetch_failed": {
    en: "Failed to fetch history",
    fr: "Impossible de charger l'historique",
    es: "No se pudo cargar el historial",
  },
  "history.transcriptions_failed": {
    en: "Failed to fetch transcriptions",
    fr: "Impossible de charger les transcriptions",
    es: "No se pudieron cargar las transcripciones",
  },

  // Learn page and the insight tooltips
  "learn.title": { en: "Learning", fr: "Apprentissage", es: "Aprendizaje" },
  "learn.subtitle": {
    en: "Each translation becomes a contextual micro-lesson",
    fr: "Chaque traduction devient une micro-leçon en contexte",
    es: "Cada traducción se convierte en una microlección en contexto",
  },
  "learn.no_translations": { en: "No translations", fr: "Aucune traduction", es: "No hay traducciones" },
  "learn.no_translations_desc": {
    en: "Make translations to see your lessons here",
    fr: "Faites des traductions pour retrouver vos leçons ici",
    es: "Haz traducciones para ver aquí tus lecciones",
  },
  "learn.rules": { en: "rule", fr: "règle", es: "regla" },
  "learn.rules_plural": { en: "rules", fr: "règles", es: "reglas" },
  "learn.keywords": { en: "keyword", fr: "mot-clé", es: "palabra clave" },
  "learn.keywords_plural": { en: "keywords", fr: "mots-clés", es: "palabras clave" },
  "learn.analysis_available": {
    en: "Analysis available — click to generate",
    fr: "Analyse disponible — cliquez pour la générer",
    es: "Análisis disponible: haz clic para generarlo",
  },
  "learn.previous": { en: "Previous", fr: "Précédent", es: "Anterior" },
  "learn.next": { en: "Next", fr: "Suivant", es: "Siguiente" },
  "learn.back": { en: "Back", fr: "Retour", es: "Volver" },
  "learn.analyzing": {
    en: "Linguistic analysis in progress...",
    fr: "Analyse linguistique en cours...",
    es: "Análisis lingüístico en curso...",
  },
  "learn.no_analysis": {
    en: "No analysis available",
    fr: "Aucune analyse disponible",
    es: "No hay análisis disponible",
  },
  "learn.generate": { en: "Generate analysis", fr: "Générer l'analyse", es: "Generar análisis" },
  "learn.grammar_rules": { en: "Grammar Rules", fr: "Règles de grammaire", es: "Reglas gramaticales" },
  "learn.vocabulary": { en: "Vocabulary", fr: "Vocabulaire", es: "Vocabulario" },
  "learn.marker": { en: "Marker", fr: "Marqueur", es: "Marcador" },
  "learn.rule": { en: "Rule", fr: "Règle", es: "Regla" },
  "learn.pattern": { en: "Pattern", fr: "Schéma", es: "Patrón" },
  "learn.equivalent": { en: "Equivalent", fr: "Équivalent", es: "Equivalente" },
  "learn.examples": { en: "Examples", fr: "Exemples", es: "Ejemplos" },
  "learn.definition": { en: "Definition", fr: "Définition", es: "Definición" },
  "learn.collocations": { en: "Collocations", fr: "Collocations", es: "Colocaciones" },
  "learn.note": { en: "Note", fr: "Remarque", es: "Nota" },
  "learn.original": { en: "Original", fr: "Original", es: "Original" },
  "learn.translation": { en: "Translation", fr: "Traduction", es: "Traducción" },
  "learn.fetch_failed": { en: "Failed to fetch", fr: "Échec du chargement", es: "Error al cargar" },
  "learn.generation_failed": { en: "Generation failed", fr: "Échec de la génération", es: "Error en la generación" },

  // Difficulty levels ("cefr." + level), shown as the level badge's hint
  "cefr.A1": {
    en: "Beginner - You can communicate in a simple way.",
    fr: "Débutant - Vous pouvez communiquer de façon simple.",
    es: "Principiante - Puedes comunicarte de forma sencilla.",
  },
  "cefr.A2": {
    en: "Elementary - You can handle everyday situations.",
    fr: "Élémentaire - Vous vous débrouillez dans les situations du quotidien.",
    es: "Elemental - Te desenvuelves en situaciones cotidianas.",
  },
  "cefr.B1": {
    en: "Intermediate - You can hold a conversation on familiar topics.",
    fr: "Intermédiaire - Vous pouvez tenir une conversation sur des sujets familiers.",
    es: "Intermedio - Puedes mantener una conversación sobre temas conocidos.",
  },
  "cefr.B2": {
    en: "Upper Intermediate - You can discuss complex topics with confidence.",
    fr: "Intermédiaire avancé - Vous pouvez aborder des sujets complexes avec aisance.",
    es: "Intermedio alto - Puedes hablar de temas complejos con soltura.",
  },
  "cefr.C1": {
    en: "Advanced - You master the language in professional and academic contexts.",
    fr: "Avancé - Vous maîtrisez la langue dans les contextes professionnels et universitaires.",
    es: "Avanzado - Dominas el idioma en contextos profesionales y académicos.",
  },
  "cefr.C2": {
    en: "Mastery - You have near-native command of the language.",
    fr: "Maîtrise - Vous maîtrisez la langue presque comme un locuteur natif.",
    es: "Maestría - Dominas el idioma casi como un hablante nativo.",
  },

  // Grammar categories ("category." + category)
  "category.tense": { en: "Tense", fr: "Temps", es: "Tiempo verbal" },
  "category.mood": { en: "Mood", fr: "Mode", es: "Modo" },
  "category.syntax": { en: "Syntax", fr: "Syntaxe", es: "Sintaxis" },
  "category.agreement": { en: "Agreement", fr: "Accord", es: "Concordancia" },
  "category.voice": { en: "Voice", fr: "Voix", es: "Voz" },
  "category.other": { en: "Other", fr: "Autre", es: "Otro" },

  // Vocabulary registers ("register." + register)
  "register.formal": { en: "Formal", fr: "Soutenu", es: "Formal" },
  "register.standard": { en: "Standard", fr: "Courant", es: "Estándar" },
  "register.informal": { en: "Informal", fr: "Familier", es: "Informal" },

  // Selection explainer
  "explain.button": { en: "Explain", fr: "Expliquer", es: "Explicar" },
  "explain.loading": { en: "Analyzing...", fr: "Analyse en cours...", es: "Analizando..." },
  "explain.literal": { en: "Literal", fr: "Littéral", es: "Literal" },
  "explain.structure": { en: "Structure", fr: "Structure", es: "Estructura" },
  "explain.why": { en: "Why", fr: "Pourquoi", es: "Por qué" },
  "explain.alternatives": { en: "Alternatives", fr: "Alternatives", es: "Alternativas" },
  "explain.error": { en: "Explanation failed", fr: "Échec de l'explication", es: "Error en la explicación" },
  "explain.close": { en: "Close", fr: "Fermer", es: "Cerrar" },
  "explain.save_learning": {
    en: "Save to learning",
    fr: "Enregistrer dans l'apprentissage",
    es: "Guardar en aprendizaje",
  },

  // Relative times of the Learn page
  "time.less_than_1h": { en: "Less than 1h ago", fr: "Il y a moins d'1h", es: "Hace menos de 1h" },
  "time.hours_ago": { en: "{n}h ago", fr: "Il y a {n}h", es: "Hace {n}h" },
  "time.days_ago": { en: "{n}d ago", fr: "Il y a {n}j", es: "Hace {n}d" },

  // Failed backend requests and pages that could not be shown, on every page
  "error.unreachable": {
    en: "Cannot reach the Tamberlo service",
    fr: "Impossible de joindre le service Tamberlo",
    es: "No se puede conectar con el servicio de Tamberlo",
  },
  "error.dropped": {
    en: "The connection to the Tamberlo service was lost",
    fr: "La connexion au service Tamberlo a été interrompue",
    es: "Se perdió la conexión con el servicio de Tamberlo",
  },
  "error.timeout": {
    en: "The Tamberlo service is not answering",
    fr: "Le service Tamberlo ne répond pas",
    es: "El servicio de Tamberlo no responde",
  },
  "error.unreadable": {
    en: "The Tamberlo service sent an answer that cannot be read",
    fr: "Le service Tamberlo a envoyé une réponse illisible",
    es: "El servicio de Tamberlo envió una respuesta ilegible",
  },
  "error.server_status": {
    en: "Server error: {status}",
    fr: "Erreur du serveur\u00a0: {status}",
    es: "Error del servidor: {status}",
  },
  "error.signed_out": { en: "Authentication required", fr: "Authentification requise", es: "Se requiere autenticación" },
  "error.session_expired": {
    en: "Your sign-in has expired. Please sign in again.",
    fr: "Votre connexion a expiré. Veuillez vous reconnecter.",
    es: "Tu sesión ha caducado. Vuelve a iniciar sesión.",
  },
  "error.unknown": { en: "Unknown error", fr: "Erreur inconnue", es: "Error desconocido" },
  "error.page_failed": {
    en: "This page could not be shown.",
    fr: "Cette page n'a pas pu s'afficher.",
    es: "No se pudo mostrar esta página.",
  },
  "error.try_again": { en: "Try again", fr: "Réessayer", es: "Reintentar" },

  cancel: { en: "Cancel", fr: "Annuler", es: "Cancelar" },
} as const satisfies Dictionary;

export type TranslationKey = keyof typeof TRANSLATIONS;

/** The keys whose entry is a list of texts rather than one text. */
export type ListKey = {
  [K in TranslationKey]: (typeof TRANSLATIONS)[K]["en"] extends readonly string[] ? K : never;
}[TranslationKey];
